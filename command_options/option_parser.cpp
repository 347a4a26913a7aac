#include "command_options/option_parser.h"

#include <getopt.h>

#include <algorithm>
#include <mutex>

namespace qor4::command_options {

namespace {

// getopt_long returns a long option as this plus its rule's index, above every short option.
constexpr int kFirstLongCode = 256;

// getopt_long keeps its place in globals (optind, optarg, optopt, opterr): one parse at a time.
std::mutex& getopt_lock() {
  static std::mutex lock;
  return lock;
}

std::size_t rule_of_code(int code, std::span<const OptionRule> rules) {
  if (code >= kFirstLongCode) {
    return static_cast<std::size_t>(code - kFirstLongCode);
  }
  const auto found = std::find_if(rules.begin(), rules.end(), [code](const OptionRule& rule) {
    return rule.short_name != 0 && rule.short_name == code;
  });
  return found == rules.end() ? kOperand : static_cast<std::size_t>(found - rules.begin());
}

// The message for a long word getopt_long did not take: unknown, or a prefix of several names.
std::string unknown_long_option(std::string_view word, std::span<const OptionRule> rules) {
  const std::string_view name = word.substr(2, word.find('=') - 2);
  std::string candidates;
  for (const OptionRule& rule : rules) {
    if (rule.name.starts_with(name)) {
      candidates += (candidates.empty() ? "" : ", ") + option_name(rule);
    }
  }
  const std::string given = "--" + std::string(name);
  if (!name.empty() && candidates.find(',') != std::string::npos) {
    return "ambiguous option " + given + " (" + candidates + ")";
  }
  return "unknown option " + given;
}

std::string short_name(int code) {
  return std::string("-") + static_cast<char>(code);
}

// Why getopt_long returned '?' or ':' (`code`): `unknown` is its optopt, `word` the word it
// stopped at.
std::string refusal(int code, int unknown, const char* word, std::span<const OptionRule> rules) {
  const std::size_t index = unknown == 0 ? kOperand : rule_of_code(unknown, rules);
  if (code == ':') {
    return (unknown >= kFirstLongCode ? option_name(rules[index]) : short_name(unknown)) +
           " needs a value";
  }
  if (unknown >= kFirstLongCode) {
    return option_name(rules[index]) + " takes no value";
  }
  if (unknown != 0) {
    return "unknown option " + short_name(unknown);
  }
  return unknown_long_option(word, rules);
}

}  // namespace

std::string option_name(const OptionRule& rule) {
  return "--" + std::string(rule.name);
}

namespace {

// getopt_long's tables for the rules: the long options (their names kept alive beside them) and
// the short option string.
struct GetoptTables {
  std::vector<std::string> names;
  std::vector<option> longs;
  std::string shorts;
};

GetoptTables getopt_tables(std::span<const OptionRule> rules, Order order) {
  GetoptTables tables;
  tables.names.reserve(rules.size());
  // '+': stop at the first operand; '-': give each operand in its place; ':': a missing value is
  // told apart from an unknown option.
  tables.shorts = order == Order::options_first ? "+:" : "-:";
  for (std::size_t at = 0; at < rules.size(); ++at) {
    const bool valued = rules[at].value == Value::required;
    tables.names.emplace_back(rules[at].name);
    tables.longs.push_back(option{tables.names.back().c_str(),
                                  valued ? required_argument : no_argument, nullptr,
                                  kFirstLongCode + static_cast<int>(at)});
    if (rules[at].short_name != 0) {
      tables.shorts += rules[at].short_name;
      tables.shorts += valued ? ":" : "";
    }
  }
  tables.longs.push_back(option{nullptr, 0, nullptr, 0});
  return tables;
}

}  // namespace

bool parse_words(std::span<const char* const> arguments, std::span<const OptionRule> rules,
                 Order order, ParsedWords& parsed) {
  parsed = ParsedWords{};
  // getopt_long wants a writable argument vector starting with the program's name.
  std::vector<std::string> texts{"qor4"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  const GetoptTables tables = getopt_tables(rules, order);
  std::vector<unsigned> given(rules.size(), 0);

  const std::lock_guard<std::mutex> hold(getopt_lock());
  optind = 0;  // glibc's way to start a new argument vector afresh
  opterr = 0;  // the messages are the tool's own
  const int argc = static_cast<int>(texts.size());
  for (;;) {
    const int code =
        ::getopt_long(argc, argv.data(), tables.shorts.c_str(), tables.longs.data(), nullptr);
    if (code == -1) {
      break;
    }
    if (code == 1) {
      parsed.words.push_back(Word{kOperand, optarg});
      continue;
    }
    const std::size_t index = code == '?' || code == ':' ? kOperand : rule_of_code(code, rules);
    if (index == kOperand) {
      parsed.error = refusal(code, optopt, argv[static_cast<std::size_t>(optind) - 1], rules);
      return false;
    }
    if (++given[index] > 1 && rules[index].repeat == Repeat::once) {
      parsed.error = option_name(rules[index]) + " given twice";
      return false;
    }
    parsed.words.push_back(Word{index, optarg == nullptr ? std::string() : std::string(optarg)});
  }
  for (int at = optind; at < argc; ++at) {
    parsed.words.push_back(Word{kOperand, texts[static_cast<std::size_t>(at)]});
  }
  return true;
}

bool has_option(const ParsedWords& parsed, std::size_t option) {
  return std::any_of(parsed.words.begin(), parsed.words.end(),
                     [option](const Word& word) { return word.option == option; });
}

std::string option_value(const ParsedWords& parsed, std::size_t option) {
  const auto found = std::find_if(parsed.words.rbegin(), parsed.words.rend(),
                                  [option](const Word& word) { return word.option == option; });
  return found == parsed.words.rend() ? std::string() : found->value;
}

std::vector<std::string> option_values(const ParsedWords& parsed, std::size_t option) {
  std::vector<std::string> values;
  for (const Word& word : parsed.words) {
    if (word.option == option) {
      values.push_back(word.value);
    }
  }
  return values;
}

std::vector<std::string> operands(const ParsedWords& parsed) {
  return option_values(parsed, kOperand);
}

}  // namespace qor4::command_options
