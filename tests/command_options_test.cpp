// The tools' one command-line grammar on a small set of options: the forms of an option and its
// value, prefixes, repeats, where operands may stand, and every refusal naming the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_options/option_parser.h"

namespace qor4::command_options {
namespace {

enum : std::uint8_t { kHelp, kJobs, kJournal, kResume, kTable };
constexpr OptionRule kRules[] = {
    {"help", 'h'},
    {"jobs", 'j', Value::required},
    {"journal", 0, Value::required},
    {"resume"},
    {"table", 0, Value::required, Repeat::many},
};

// The words as "option=value" and "@operand", to compare whole parses at a glance.
std::string shown(const ParsedWords& parsed) {
  std::string text;
  for (const Word& word : parsed.words) {
    text += (text.empty() ? "" : " ") +
            (word.option == kOperand ? "@" + word.value
                                     : std::string(kRules[word.option].name) + "=" + word.value);
  }
  return text;
}

struct Case {
  std::vector<const char*> words;
  Order order;
  std::string parsed;  // shown(), or the message when refused
  bool accepted;
};

TEST(OptionGrammar, FormsPrefixesRepeatsAndOrder) {
  const Case cases[] = {
      // One meaning, every form.
      {{"--jobs", "2", "m"}, Order::options_first, "jobs=2 @m", true},
      {{"--jobs=2", "m"}, Order::options_first, "jobs=2 @m", true},
      {{"-j", "2", "m"}, Order::options_first, "jobs=2 @m", true},
      {{"-j2", "m"}, Order::options_first, "jobs=2 @m", true},
      {{"--job", "2", "m"}, Order::options_first, "jobs=2 @m", true},
      {{"--jou=j", "--r", "m"}, Order::options_first, "journal=j resume= @m", true},
      {{"--journal=", "m"}, Order::options_first, "journal= @m", true},
      {{"--table", "a", "--tab=b", "--t", "c"},
       Order::options_first,
       "table=a table=b table=c",
       true},
      // The first operand ends the options; "--" ends them too; "-" is an operand.
      {{"m", "--jobs", "2"}, Order::options_first, "@m @--jobs @2", true},
      {{"--", "--jobs"}, Order::options_first, "@--jobs", true},
      {{"-", "x"}, Order::options_first, "@- @x", true},
      // In place: an option after an operand applies there.
      {{"--table", "a", "x", "--table", "b", "y"}, Order::in_place, "table=a @x table=b @y", true},
      {{"x", "--", "--table"}, Order::in_place, "@x @--table", true},
      // Refusals name the option.
      {{"--jo", "2", "m"},
       Order::options_first,
       "ambiguous option --jo (--jobs, --journal)",
       false},
      {{"--colour", "m"}, Order::options_first, "unknown option --colour", false},
      {{"--colour=red", "m"}, Order::options_first, "unknown option --colour", false},
      {{"-x", "m"}, Order::options_first, "unknown option -x", false},
      {{"--jobs"}, Order::options_first, "--jobs needs a value", false},
      {{"-j"}, Order::options_first, "-j needs a value", false},
      {{"--resume=yes", "m"}, Order::options_first, "--resume takes no value", false},
      {{"--jobs", "1", "-j", "2", "m"}, Order::options_first, "--jobs given twice", false},
      {{"--resume", "--res", "m"}, Order::options_first, "--resume given twice", false},
      {{"x", "--jobs", "1", "y", "--jobs=2"}, Order::in_place, "--jobs given twice", false},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const char* word : c.words) {
      words += std::string(" ") + word;
    }
    SCOPED_TRACE(words);
    ParsedWords parsed;
    ASSERT_EQ(parse_words(c.words, kRules, c.order, parsed), c.accepted) << parsed.error;
    EXPECT_EQ(c.accepted ? shown(parsed) : parsed.error, c.parsed);
  }
}

TEST(OptionGrammar, EachParseStartsAfreshAndTheHelpersReadTheWords) {
  // A parse that stopped inside a cluster of short options leaves getopt_long mid-word.
  ParsedWords parsed;
  EXPECT_FALSE(
      parse_words(std::vector<const char*>{"-xh", "m"}, kRules, Order::options_first, parsed));
  EXPECT_EQ(parsed.error, "unknown option -x");
  ASSERT_TRUE(parse_words(std::vector<const char*>{"--table", "a", "-h", "--table=b", "m", "n"},
                          kRules, Order::options_first, parsed))
      << parsed.error;
  EXPECT_TRUE(has_option(parsed, kHelp));
  EXPECT_FALSE(has_option(parsed, kJobs));
  EXPECT_EQ(option_value(parsed, kJobs), "");
  EXPECT_EQ(option_value(parsed, kTable), "b");
  EXPECT_EQ(option_values(parsed, kTable), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(operands(parsed), (std::vector<std::string>{"m", "n"}));
  ASSERT_TRUE(parse_words(std::vector<const char*>{}, kRules, Order::options_first, parsed));
  EXPECT_TRUE(parsed.words.empty());
}

}  // namespace
}  // namespace qor4::command_options
