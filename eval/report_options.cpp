/*
 * Turns the words after "report" into a ReportOptions, or into the exit status with which the
 * program ends. The words are parsed and their combinations checked first; only when nothing there
 * ends the run are the named files compared with each other, so a usage error or --help stops
 * before any output path is examined. The parsing helpers return an empty optional for "go on" and
 * a status for "stop", because 0 is itself a status that stops the run, after --help. Rules that
 * join two options wait until all words are read, so they hold in whichever order the options
 * stand.
 */
#include "eval/report_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "command_options/option_parser.h"
#include "eval/eval_io.h"
#include "eval/output_paths.h"
#include "eval/report_statistics.h"
#include "eval/usage_texts.h"

namespace qor4::eval {

namespace {

// Returns the status so that a caller can refuse and return in one statement. A failed write of
// the usage is ignored, since the status already reports the failure.
int usage_error(std::string_view message) {
  complain(message);
  static_cast<void>(write_text(2, report_usage()));
  return kExitUsage;
}

// A whole number of at most 64 bits, in decimal digits only.
bool read_whole(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12x" converts to 12 but stops before the end, while 2^64 uses up its
  // digits and is reported as out of range.
  return error == std::errc() && end == text.data() + text.size();
}

// --confidence, --bootstrap, --seed, --subjects and --at-fmr (`which` in that order): none when
// the value is usable, else the exit status (a message written).
std::optional<int> read_statistics_option(int which, std::string_view value,
                                          ReportOptions& options) {
  // The case numbers are distances from kConfidence, so they must follow the order of the
  // Statistics enum; the default takes --at-fmr, distance 4.
  switch (which) {
    case 0:
      if (const std::optional<Confidence> confidence = parse_confidence(value)) {
        options.confidence = *confidence;
        return std::nullopt;
      }
      return usage_error(
          "--confidence is a decimal of at most six places between 0 and 1 "
          "(0.95), not " +
          std::string(value));
    case 1:
      // 0 is a readable number but is refused here, because a bootstrap of 0 in the options means
      // that none was asked for.
      if (read_whole(value, options.bootstrap) && options.bootstrap > 0) {
        return std::nullopt;
      }
      return usage_error("--bootstrap takes a whole number of replicates from 1 to 2^64-1");
    case 2:
      if (read_whole(value, options.seed)) {
        return std::nullopt;
      }
      return usage_error("--seed is a whole number from 0 to 2^64-1, not " + std::string(value));
    case 3:
      options.subjects = value;
      return std::nullopt;
    default:
      if (const std::optional<int> exponent = parse_fmr_target(value)) {
        // The exponent is kept without its sign: 1e-3 is stored as 3.
        options.at_fmr = *exponent;
        return std::nullopt;
      }
      return usage_error("--at-fmr is a power of ten from 1e-1 to 1e-6, not " + std::string(value));
  }
}

// --seed without --bootstrap and --at-fmr without --subjects: none when neither is given alone,
// else the exit status (a message written).
std::optional<int> refuse_alone(const command_options::ParsedWords& parsed, std::size_t seed,
                                std::size_t at_fmr, const ReportOptions& options) {
  // --seed and --at-fmr are looked up among the words, as their defaults (0 and 3) are also values
  // a user may give. The options they depend on can be judged by their fields.
  if (command_options::has_option(parsed, seed) && options.bootstrap == 0) {
    return usage_error("--seed goes with --bootstrap");
  }
  if (command_options::has_option(parsed, at_fmr) && options.subjects.empty()) {
    return usage_error("--at-fmr goes with --subjects");
  }
  return std::nullopt;
}

// Parses the options, which come before the logs: none when they are usable, else the exit
// status the report ends with (a message written; 0 after --help, which prints the usage on
// standard output).
std::optional<int> parse_options(std::span<const char* const> arguments, ReportOptions& options) {
  using command_options::Value;
  enum Option : std::uint8_t { kHelp, kThreads };
  // A word's option number is its position in this table, so a row added or moved here means
  // changing the enums, and for a text option the fields array, to match.
  constexpr auto kOptions = std::to_array<command_options::OptionRule>({
      {"help", 'h'},
      {"threads", 0, Value::required},
      {"subject", 0, Value::required},
      {"labels", 0, Value::required},
      {"manifest", 0, Value::required},
      {"statuses", 0, Value::required},
      {"det", 0, Value::required},
      {"json", 0, Value::required},
      {"html", 0, Value::required},
      {"label", 0, Value::required},
      {"scores", 0, Value::required},
      {"confidence", 0, Value::required},
      {"bootstrap", 0, Value::required},
      {"seed", 0, Value::required},
      {"subjects", 0, Value::required},
      {"at-fmr", 0, Value::required},
  });
  // 11 is the position of "confidence": help is 0, threads 1, and the nine text options take 2 to
  // 10.
  enum Statistics : std::uint8_t { kConfidence = 11, kBootstrap, kSeed, kSubjects, kAtFmr };
  // The text options' fields, in the order of kOptions after --threads.
  const std::array<std::string*, 9> fields = {
      &options.subject_regex, &options.labels, &options.manifest, &options.statuses, &options.det,
      &options.json,          &options.html,   &options.label,    &options.scores};
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(arguments, kOptions, command_options::Order::options_first,
                                    parsed)) {
    return usage_error(parsed.error);
  }
  // Help is answered before any option value is read, so it wins over a bad value or a missing
  // log, though not over words that parse_words refuses. If the usage cannot be written, the
  // status is a failure.
  if (command_options::has_option(parsed, kHelp)) {
    return write_text(1, report_usage()) ? 0 : kExitUnreadable;
  }
  for (const command_options::Word& word : parsed.words) {
    if (word.option == command_options::kOperand) {
      options.logs.push_back(word.value);
    } else if (word.option == kThreads) {
      const std::string_view value = word.value;
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), options.threads);
      // 0 is refused although the field may hold it: there it means one thread per core, which is
      // had by leaving the option out.
      if (error != std::errc() || end != value.data() + value.size() || options.threads == 0 ||
          options.threads > 1024) {
        return usage_error("--threads takes a whole number from 1 to 1024");
      }
    } else if (word.option >= kConfidence) {
      // --seed has number 13, so 13 - 11 selects case 2. Smaller numbers fall to the last branch,
      // where --subject (2) gives index 0 of fields and --scores (10) gives index 8.
      if (const std::optional<int> status = read_statistics_option(
              static_cast<int>(word.option - kConfidence), word.value, options)) {
        return *status;
      }
    } else {
      *fields[word.option - kThreads - 1] = word.value;
    }
  }
  if (const std::optional<int> status = refuse_alone(parsed, kSeed, kAtFmr, options)) {
    return *status;
  }
  if (options.logs.empty()) {
    return usage_error("no log given");
  }
  if (!options.subject_regex.empty() && !options.labels.empty()) {
    return usage_error("--subject and --labels exclude each other");
  }
  // The two differ in emptiness exactly when one is given without the other.
  if (options.manifest.empty() != options.statuses.empty()) {
    return usage_error("--manifest and --statuses go together");
  }
  if (std::count(options.logs.begin(), options.logs.end(), "-") > 1) {
    return usage_error("standard input can be read only once");
  }
  return std::nullopt;
}

// 0 when no output (--det, --json, --html, --scores) is one of the files read, nor two outputs one
// file; else the exit status, with a message, before anything is read or written.
int refuse_outputs_read(const ReportOptions& options) {
  std::vector<NamedFile> inputs;
  for (const std::string& log : options.logs) {
    // A log of "-" is standard input, which is entered with descriptor 0 and a readable name
    // instead of as a file called "-".
    inputs.push_back(log == "-" ? NamedFile{"log", "standard input", 0} : NamedFile{"log", log});
  }
  for (const auto& [what, path] :
       {std::pair{"manifest", &options.manifest}, std::pair{"statuses file", &options.statuses},
        std::pair{"labels file", &options.labels}}) {
    if (!path->empty()) {
      inputs.push_back({what, *path});
    }
  }
  std::vector<NamedFile> outputs;
  for (const auto& [what, path] :
       {std::pair{"--det", &options.det}, std::pair{"--json", &options.json},
        std::pair{"--html", &options.html}, std::pair{"--scores", &options.scores},
        std::pair{"--subjects", &options.subjects}}) {
    // An option left out has an empty path, which names no file to compare. The per-subject table
    // is compared along with the other outputs.
    if (!path->empty()) {
      outputs.push_back({what, *path});
    }
  }
  std::string error;
  if (!outputs_apart(inputs, outputs, error)) {
    complain(error);
    return kExitUnreadable;
  }
  return 0;
}

}  // namespace

bool read_report_options(std::span<const char* const> arguments, ReportOptions& options,
                         int& exit_status) {
  const std::optional<int> refused = parse_options(arguments, options);
  exit_status = refused.has_value() ? *refused : refuse_outputs_read(options);
  // The status is 0 both after --help and when the report is to run, so the returned bool is what
  // tells a caller to go on.
  return !refused.has_value() && exit_status == 0;
}

}  // namespace qor4::eval
