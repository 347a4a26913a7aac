// The manifest's command line: words quoted so that /bin/sh reads them back, and read back by
// the same rule.
#include "eval/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qor4::eval {
namespace {

// The second list holds what a shell would expand, split or take as a comment if left bare, along
// with an empty word and quotes alone. The third holds bytes outside ASCII, among them two that
// are not valid UTF-8.
const std::vector<std::vector<std::string>> kWordLists = {
    {"qor4_eval", "plan", "--images", "faces/2024", "--subject=^([^/]+)/", "--pairs", "mated+3"},
    {"it's", "a b", "", "'", "''", "\\", "\\'", "$(touch x)", "`id`", "*", "~", "#", "a\"b"},
    {"caf\xc3\xa9", "\xff\xfe", "x=1,y=2@host:%s", "-"},
};

// A single quote can't stand inside single quotes, so it's becomes 'it', an escaped quote, then
// 's'. The empty word must be written as '' or it would vanish from the line.
TEST(ShellWords, BareWordsStandAsTheyAreOthersAreQuoted) {
  std::string line;
  std::string error;
  ASSERT_TRUE(shell_line(std::vector<std::string>{"plan", "a b", "it's", "", "x=1"}, line, error));
  EXPECT_EQ(line, "plan 'a b' 'it'\\''s' '' x=1");
}

// What /bin/sh makes of the line is what the words were, and shell_words agrees.
TEST(ShellWords, TheShellAndTheReaderGetTheWordsBack) {
  for (const std::vector<std::string>& words : kWordLists) {
    std::string line;
    std::string error;
    ASSERT_TRUE(shell_line(words, line, error)) << error;
    SCOPED_TRACE(line);
    std::vector<std::string> read;
    ASSERT_TRUE(shell_words(line, read));
    EXPECT_EQ(read, words);
    // With -c, the argument after the script becomes $0, so the line reaches eval unchanged and is
    // parsed there as shell text. The -- keeps words such as --images from being read as options
    // of set, and the | after each word makes empty words visible.
    const test::RunResult shell = test::run_program(
        "/bin/sh", {"-c", R"(eval "set -- $0"; for w; do printf '%s|' "$w"; done)", line});
    ASSERT_EQ(shell.exit_code, 0);
    std::string expected;
    for (const std::string& word : words) {
      expected += word + "|";
    }
    EXPECT_EQ(shell.output, expected);
  }
}

TEST(ShellWords, AControlByteIsRefused) {
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end at "a".
  for (const std::string& bad :
       std::vector<std::string>{"a\nb", std::string("a\0b", 3), "\t", "\x7f", "\x1b[31m"}) {
    std::string line;
    std::string error;
    EXPECT_FALSE(shell_line(std::vector<std::string>{"plan", bad}, line, error));
    EXPECT_NE(error.find("control byte"), std::string::npos);
  }
}

TEST(ShellWords, LinesOutsideTheRuleAreNotRead) {
  // The reader is stricter than the shell: /bin/sh would take "a  b" as two words, but here a
  // doubled, leading or trailing space is refused, as are an open quote and special characters
  // outside quotes.
  for (const char* line : {"a  b", " a", "a ", "'open", "a\"b", "a$b", "a\\b", "a\tb", "a;b"}) {
    std::vector<std::string> words;
    EXPECT_FALSE(shell_words(line, words)) << line;
  }
  std::vector<std::string> words;
  // An empty line is a list of no words; a single empty word would be written as ''.
  EXPECT_TRUE(shell_words("", words));
  EXPECT_TRUE(words.empty());
}

}  // namespace
}  // namespace qor4::eval
