/*
 * Turns the program's arguments into one Command and runs nothing. The first word picks the
 * command, the remaining words are parsed against only the options that command takes, and their
 * values are gathered in Words. parse_command_line then judges the whole: help and version first,
 * then a gathered error, then what the command requires. Problems travel as text in Words::error
 * and come out as a usage_error command, so a value that failed to parse is not used.
 */
#include "batch/command_line.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "command_options/option_parser.h"
#include "shared/sys_io.h"
#include "task_pool/task_pool.h"

namespace qor4::batch {

namespace {

// A whole decimal number from 1 to `largest`, nothing else.
bool parse_count(std::string_view text, unsigned largest, unsigned& value) {
  // from_chars takes no leading space or plus sign and stops at the first character that is not a
  // digit, so "8x" fails on the end test and an overflowing number on the error test. `value` is
  // written only on success.
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed == 0 || parsed > largest) {
    return false;
  }
  value = parsed;
  return true;
}

// Bounds both --jobs and the count given to default_job_count. The --jobs message spells the
// number out, so the two change together.
constexpr unsigned kMaxJobs = 4096;

Command usage_error(std::string message) {
  Command command;
  command.kind = Command::Kind::usage_error;
  command.error = std::move(message);
  return command;
}

}  // namespace

std::string_view usage_text() {
  // The doubled backslashes in the example print as a backslash and a letter, which the user's
  // printf then turns into tabs and a newline.
  return "usage: qor4_batch [-j N] [--journal FILE [--resume]] [--table TABLE]...\n"
         "                  [--status-file FILE] [--explain FILE] MANIFEST\n"
         "       qor4_batch check MANIFEST\n"
         "       qor4_batch measure --shard K/N [-j N] --output TABLE MANIFEST\n"
         "       qor4_batch --help | --version\n"
         "\n"
         "Runs every line of MANIFEST (- for standard input) as enroll_qor4 or match_qor4 would,\n"
         "with the same files and statuses, and prints LINE<TAB>STATUS for each, in order.\n"
         "A line is VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG, VERB enroll or match; an\n"
         "empty line or one that begins with # is passed over (no status).\n"
         "\n"
         "  -j, --jobs N        threads that measure images (default: the CPUs it may use)\n"
         "  --journal FILE      record each line before its effects; --resume continues there\n"
         "  --table TABLE       take images measured earlier by `qor4_batch measure`\n"
         "  --status-file FILE  the final LINE<TAB>STATUS of every line, once, also across "
         "resumes\n"
         "  --explain FILE      LINE<TAB>STATUS<TAB>REASON for every line that did not end 0\n"
         "  --progress          the progress line on standard error also when it is not a\n"
         "                      terminal (nohup, a redirect)\n"
         "  --version           qor4_batch and the project's version\n"
         "  check               a dry run: the status each line would end with (? where a "
         "device\n"
         "                      decides); writes nothing\n"
         "\n"
         "Line statuses, as the programs': 0 done (OK or FAIL), 1 malformed line, 2 configuration\n"
         "unreadable, 3 log cannot be opened, 4 image cannot be opened, 5 template unreadable,\n"
         "6 image refused by the reader, 7 template cannot be written, 8 log line not written "
         "whole.\n"
         "Exit: 0 every line ended 0, 5 some did not (a summary on standard error), 1 bad usage,\n"
         "2 the batch could not go on (a message says why).\n"
         "\n"
         "Example:\n"
         "  printf 'enroll\\ta.tif\\ta.tpl\\tqor4.conf\\tresults.log\\n' >runs.tsv\n"
         "  qor4_batch --explain why.tsv runs.tsv\n"
         "See qor4_batch(1).\n";
}

// A null, malformed, zero or too large `slurm_cpus` is no error: the count falls back to the CPUs
// the process may use. So "16" gives 16, while "16(x2)" falls back.
unsigned default_job_count(const char* slurm_cpus) {
  unsigned jobs = 0;
  if (slurm_cpus != nullptr && parse_count(slurm_cpus, kMaxJobs, jobs)) {
    return jobs;
  }
  return task_pool::usable_cpu_count();
}

namespace {

// K/N with 0 <= K < N.
bool parse_shard(std::string_view value, unsigned& shard, unsigned& shards) {
  // The split is at the first slash, so "1/2/3" fails because "2/3" is no count. N is read first,
  // as K is checked against it: "3/4" passes and "4/4" does not. The outputs may be partly written
  // when this returns false.
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos ||
      !parse_count(value.substr(slash + 1), UINT32_MAX, shards)) {
    return false;
  }
  // K cannot go through parse_count, which refuses 0, the first shard.
  const std::string_view k = value.substr(0, slash);
  const auto [end, error] = std::from_chars(k.data(), k.data() + k.size(), shard);
  return !k.empty() && error == std::errc() && end == k.data() + k.size() && shard < shards;
}

// What the words say, gathered before the checks of the whole.
struct Words {
  bool measuring = false;
  bool checking = false;
  bool help = false;
  bool version = false;
  bool progress = false;
  // Empty while nothing is wrong; a non-empty text makes parse_command_line return a usage error
  // unless help or version was asked for.
  std::string error;
  // Tells a --jobs that was given from one left out, for which the caller's default is used.
  bool has_jobs = false;
  unsigned jobs = 0;
  bool has_shard = false;
  unsigned shard = 0;
  unsigned shards = 1;
  std::string output;
  std::string journal;
  bool resume = false;
  std::vector<std::string> tables;
  std::string status_file;
  std::string explain;
  bool has_manifest = false;
  std::string manifest;
};

using command_options::OptionRule;
using command_options::Repeat;
using command_options::Value;

// Every option of the three commands, in the order of kOptions.
enum Option : std::uint8_t {
  kHelp,
  kJobs,
  kJournal,
  kResume,
  kTable,
  kStatusFile,
  kExplain,
  kShard,
  kOutput,
  kVersion,
  kProgress
};
// An Option's value is its index here: kShard is 7 and kOptions[7] is "shard". A new option must
// go in at the same place in both, or words would be matched to the wrong option.
constexpr auto kOptions = std::to_array<OptionRule>({
    {"help", 'h'},
    {"jobs", 'j', Value::required},
    {"journal", 0, Value::required},
    {"resume"},
    {"table", 0, Value::required, Repeat::many},
    {"status-file", 0, Value::required},
    {"explain", 0, Value::required},
    {"shard", 0, Value::required},
    {"output", 0, Value::required},
    {"version"},
    {"progress"},
});
// The options each command takes.
constexpr auto kRunTakes = std::to_array<Option>(
    {kHelp, kJobs, kJournal, kResume, kTable, kStatusFile, kExplain, kVersion, kProgress});
// Options left out of a command's list never reach the parser as rules, so their fields in Words
// keep their defaults for that command.
constexpr auto kMeasureTakes = std::to_array<Option>({kHelp, kJobs, kShard, kOutput});
constexpr auto kCheckTakes = std::to_array<Option>({kHelp});

// Reads the words after the command by its options; each option word then holds its Option.
bool parse_command_words(std::span<const char* const> arguments, std::span<const Option> takes,
                         command_options::ParsedWords& parsed) {
  std::vector<OptionRule> rules;
  for (const Option option : takes) {
    rules.push_back(kOptions[option]);
  }
  if (!command_options::parse_words(arguments, rules, command_options::Order::options_first,
                                    parsed)) {
    return false;
  }
  // The parser numbers options by their place in `rules`, which differs by command. For measure,
  // --shard is rule 2, and takes[2] turns it into kShard. Operands are skipped because kOperand is
  // a marker, not an index into `takes`.
  for (command_options::Word& word : parsed.words) {
    if (word.option != command_options::kOperand) {
      word.option = takes[word.option];
    }
  }
  return true;
}

// A file an option names: given once, not empty.
std::string file_value(std::string_view name, const std::string& value, std::string& error) {
  // An earlier error is kept. The empty value is still returned, since the error stops the command
  // before it is used.
  if (value.empty() && error.empty()) {
    error = "--" + std::string(name) + " needs a file name";
  }
  return value;
}

// Looks options up by their Option value, so it works only on words that parse_command_words has
// already renumbered.
void take_options(const command_options::ParsedWords& parsed, Words& words) {
  using command_options::has_option;
  using command_options::option_value;
  words.help = has_option(parsed, kHelp);
  words.version = has_option(parsed, kVersion);
  words.progress = has_option(parsed, kProgress);
  if (has_option(parsed, kJobs)) {
    words.has_jobs = true;
    // On failure words.jobs stays 0, which the error keeps from being used. A bad --shard read
    // after this replaces the message.
    if (!parse_count(option_value(parsed, kJobs), kMaxJobs, words.jobs)) {
      words.error = "--jobs takes one whole number from 1 to 4096";
    }
  }
  if (has_option(parsed, kShard)) {
    words.has_shard = true;
    if (!parse_shard(option_value(parsed, kShard), words.shard, words.shards)) {
      words.error = "--shard takes K/N with 0 <= K < N";
    }
  }
  // Pairs each option that names one file with the field it fills, so that all four get the same
  // check for an empty name.
  const std::array<std::pair<Option, std::string*>, 4> files = {{{kJournal, &words.journal},
                                                                 {kStatusFile, &words.status_file},
                                                                 {kExplain, &words.explain},
                                                                 {kOutput, &words.output}}};
  for (const auto& [option, file] : files) {
    if (has_option(parsed, option)) {
      *file = file_value(kOptions[option].name, option_value(parsed, option), words.error);
    }
  }
  words.resume = has_option(parsed, kResume);
  words.tables = command_options::option_values(parsed, kTable);
}

// Why the words hold more than one operand: an option after the manifest, a mistyped command (a
// word that names no file), or a second manifest.
std::string extra_operand_error(const std::vector<std::string>& operands, const Words& words) {
  // Needs at least two operands; read_words calls it only then.
  const std::string& second = operands[1];
  // Options are parsed only before the first operand, so in "runs.tsv -j 4" the word -j arrives
  // here as the second operand. The length test keeps a lone "-", standard input, from being
  // called an option.
  if (second.size() > 1 && second[0] == '-') {
    return "options go before the manifest: " + second + " follows it";
  }
  struct stat status {};
  // Asked only when no command was recognised: in "chek runs.tsv" the first word names no file, so
  // it is reported as a mistyped command. A single mistyped word does not get here and is taken as
  // the manifest.
  if (!words.measuring && !words.checking && sys::path_status(operands[0].c_str(), status) != 0) {
    return operands[0] + " is neither a command (check, measure) nor a file";
  }
  return "one manifest only";
}

Words read_words(std::span<const char* const> arguments) {
  Words words;
  // Only the very first word can be a command; after an option, "measure" is an ordinary operand.
  words.measuring = !arguments.empty() && std::string_view(arguments[0]) == "measure";
  words.checking = !arguments.empty() && std::string_view(arguments[0]) == "check";
  if (words.measuring || words.checking) {
    arguments = arguments.subspan(1);  // a manifest named like a command is given as ./measure
  }
  const std::span<const Option> takes = words.measuring  ? std::span<const Option>(kMeasureTakes)
                                        : words.checking ? std::span<const Option>(kCheckTakes)
                                                         : std::span<const Option>(kRunTakes);
  command_options::ParsedWords parsed;
  // Returning before take_options leaves help and version false, so a word the parser refuses is
  // reported even beside --help.
  if (!parse_command_words(arguments, takes, parsed)) {
    words.error = parsed.error;
    return words;
  }
  take_options(parsed, words);
  // Leaves before the operands are looked at, so help and version need no manifest.
  if (words.help || words.version) {
    return words;
  }
  const std::vector<std::string> operands = command_options::operands(parsed);
  // An option's error takes precedence over one about the operands.
  if (operands.size() > 1 && words.error.empty()) {
    words.error = extra_operand_error(operands, words);
  }
  if (!operands.empty()) {
    words.has_manifest = true;
    words.manifest = operands[0];
  }
  return words;
}

}  // namespace

Command parse_command_line(std::span<const char* const> arguments, unsigned default_jobs) {
  const Words words = read_words(arguments);
  Command command;
  // Tested before the error, so --help with a bad --jobs value still prints the help.
  if (words.help) {
    command.kind = Command::Kind::help;
    return command;
  }
  if (words.version) {
    command.kind = Command::Kind::version;
    return command;
  }
  if (!words.error.empty()) {
    return usage_error(words.error);
  }
  if (!words.has_manifest) {
    return usage_error("no manifest given");
  }
  const unsigned jobs = words.has_jobs ? words.jobs : default_jobs;
  if (words.measuring) {
    if (!words.has_shard) {
      return usage_error("measure needs --shard K/N");
    }
    if (words.output.empty()) {
      return usage_error("measure needs --output TABLE");
    }
    command.kind = Command::Kind::measure;
    // The values are matched by position, and jobs, shard and shards are all unsigned: a swapped
    // pair would compile and measure the wrong shard.
    command.measure = MeasureOptions{jobs, words.shard, words.shards, words.output, words.manifest};
    return command;
  }
  if (words.checking) {
    command.kind = Command::Kind::check;
    command.check = CheckOptions{words.manifest};
    return command;
  }
  // Checked here and not while the options are read, because it depends on two of them, in
  // whichever order they were given.
  if (words.resume && words.journal.empty()) {
    return usage_error("--resume needs --journal FILE");
  }
  command.kind = Command::Kind::run;
  // Also matched by position, with several neighbouring strings: a change in the order of the
  // BatchOptions fields must be followed here.
  command.run = BatchOptions{jobs,         words.manifest,    words.journal, words.resume,
                             words.tables, words.status_file, words.explain, words.progress};
  return command;
}

}  // namespace qor4::batch
