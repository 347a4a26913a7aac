/*
 * Turns plan's words into a PlanOptions in three stages: parse_words splits them by the rule
 * table, set_option stores one value at a time, and check_required looks at the whole once the
 * words are used up. An empty string stands for a text option that was not given, which holds
 * because set_option refuses an empty value. The first failure fills `error` and ends the parse,
 * leaving in `options` what was set before it.
 */
#include "eval/plan_options.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "command_options/option_parser.h"

namespace qor4::eval {

namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& number) {
  // The first character must be a digit, so an empty text, a sign or a leading space is refused.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  // from_chars stops at the first character that is no digit: for 12x `end` is left at the x,
  // short of the text's end, and the text is refused. A value too large for Number comes back as
  // an error status, as 4294967296 does for the 32-bit N.
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  return status == std::errc() && end == text.data() + text.size();
}

bool parse_pairs(std::string_view text, PlanOptions& options) {
  if (text == "all") {
    options.pairs = Pairs::all;
    return true;
  }
  if (text == "mated") {
    options.pairs = Pairs::mated;
    return true;
  }
  constexpr std::string_view kMatedPlus = "mated+";
  // mated+5 leaves 5 in non_mated; mated+ alone fails on its empty number, and mated+0 is taken as
  // a draw of none.
  if (text.starts_with(kMatedPlus) &&
      parse_number(text.substr(kMatedPlus.size()), options.non_mated)) {
    options.pairs = Pairs::mated_plus;
    return true;
  }
  return false;
}

// The option's text field, or nullptr for --pairs, --seed and unknown words.
std::string* text_field(std::string_view name, PlanOptions& options) {
  if (name == "--images") {
    return &options.images;
  }
  if (name == "--templates") {
    return &options.templates;
  }
  if (name == "--config") {
    return &options.config;
  }
  if (name == "--log") {
    return &options.log;
  }
  if (name == "--subject") {
    return &options.subject;
  }
  if (name == "--labels") {
    return &options.labels;
  }
  return nullptr;
}

bool set_option(std::string_view name, std::string_view value, PlanOptions& options,
                std::string& error) {
  if (std::string* field = text_field(name, options)) {
    if (value.empty()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    *field = value;
    return true;
  }
  // A good value falls through the remaining tests to the final return, since parse_pairs and
  // parse_number store it while they test it.
  if (name == "--pairs" && !parse_pairs(value, options)) {
    error = "--pairs is all, mated or mated+N, not " + std::string(value);
    return false;
  }
  if (name == "--seed" && !parse_number(value, options.seed)) {
    error = "--seed is a whole number from 0 to 2^64-1, not " + std::string(value);
    return false;
  }
  return true;
}

bool check_required(const PlanOptions& options, std::string& error) {
  for (const auto& [name, field] :
       {std::pair{"--images", &options.images}, std::pair{"--templates", &options.templates},
        std::pair{"--config", &options.config}, std::pair{"--log", &options.log}}) {
    if (field->empty()) {
      error = std::string(name) + " is missing";
      return false;
    }
  }
  if (!options.subject.empty() && !options.labels.empty()) {
    error = "--subject and --labels exclude each other";
    return false;
  }
  return true;
}

}  // namespace

bool parse_plan_options(std::span<const char* const> arguments, PlanOptions& options,
                        std::string& error) {
  using command_options::Value;
  // The index of help in kOptions, so the two must stay in step when the table is reordered.
  constexpr std::size_t kHelp = 0;
  constexpr auto kOptions = std::to_array<command_options::OptionRule>({
      {"help", 'h'},
      {"images", 0, Value::required},
      {"templates", 0, Value::required},
      {"config", 0, Value::required},
      {"log", 0, Value::required},
      {"pairs", 0, Value::required},
      {"seed", 0, Value::required},
      {"subject", 0, Value::required},
      {"labels", 0, Value::required},
  });
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(arguments, kOptions, command_options::Order::options_first,
                                    parsed)) {
    error = parsed.error;
    return false;
  }
  // Help returns before check_required, so it can be asked for without the four paths.
  if (command_options::has_option(parsed, kHelp)) {
    options.help = true;
    return true;
  }
  for (const command_options::Word& word : parsed.words) {
    if (word.option == command_options::kOperand) {
      error = "no operand is taken: " + word.value;
      return false;
    }
    if (!set_option(command_options::option_name(kOptions[word.option]), word.value, options,
                    error)) {
      return false;
    }
  }
  return check_required(options, error);
}

}  // namespace qor4::eval
