// The one command-line grammar of the tools around the two programs, read by glibc's getopt_long:
// `--name VALUE` and `--name=VALUE`, a unique prefix of a long name for the name, the short
// options a tool has (`-j N`, `-jN`), "--" ending the options, each option at most once unless it
// is one that repeats, and either every option before the operands or options among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor4::command_options {

enum class Value : std::uint8_t { none, required };
enum class Repeat : std::uint8_t { once, many };

// What a tool accepts of one option: its names, whether it takes a value, whether it repeats.
struct OptionRule {
  std::string_view name;  // the long name, without "--"
  char short_name = 0;    // 0: no short form
  Value value = Value::none;
  Repeat repeat = Repeat::once;
};

// options_first: the first operand ends the options (every word after it is an operand).
// in_place: options and operands mixed, each word kept in its place (an option that applies to
// the operand after it).
enum class Order : std::uint8_t { options_first, in_place };

inline constexpr std::size_t kOperand = std::numeric_limits<std::size_t>::max();

// One option with its value (empty for an option without one), or one operand.
struct Word {
  std::size_t option = kOperand;  // the index of its rule, or kOperand
  std::string value;
};

struct ParsedWords {
  std::vector<Word> words;  // in the order given
  std::string error;        // why the words are refused, naming the option
};

// Reads `arguments` (argv[1]...) by `rules`; false, with parsed.error set, for an unknown or
// ambiguous option, a missing or unwanted value, or an option given twice that does not repeat.
bool parse_words(std::span<const char* const> arguments, std::span<const OptionRule> rules,
                 Order order, ParsedWords& parsed);

// Whether option `option` was given, and the value it was last given.
bool has_option(const ParsedWords& parsed, std::size_t option);
std::string option_value(const ParsedWords& parsed, std::size_t option);
// Every value of a repeating option, in order.
std::vector<std::string> option_values(const ParsedWords& parsed, std::size_t option);
std::vector<std::string> operands(const ParsedWords& parsed);

// "--name", as messages name an option.
std::string option_name(const OptionRule& rule);

}  // namespace qor4::command_options
