#include "command_line.h"

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace qor4::batch {

namespace {

// A whole decimal number from 1 to `largest`, nothing else.
bool parse_count(std::string_view text, unsigned largest, unsigned& value) {
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed == 0 || parsed > largest) {
    return false;
  }
  value = parsed;
  return true;
}

constexpr unsigned kMaxJobs = 4096;

Command usage_error(std::string message) {
  Command command;
  command.kind = Command::Kind::usage_error;
  command.error = std::move(message);
  return command;
}

}  // namespace

std::string_view usage_text() {
  return "usage: qor4_batch [-j N] [--journal FILE [--resume]] [--table TABLE]...\n"
         "                  [--status-file FILE] [--explain FILE] MANIFEST\n"
         "       qor4_batch check MANIFEST\n"
         "       qor4_batch measure --shard K/N [-j N] --output TABLE MANIFEST\n"
         "       qor4_batch --help\n"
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
         "  check               says what would fail that can be known before running; writes "
         "nothing\n"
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

unsigned default_job_count(const char* slurm_cpus) {
  unsigned jobs = 0;
  if (slurm_cpus != nullptr && parse_count(slurm_cpus, kMaxJobs, jobs)) {
    return jobs;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cpus));
  }
  return 1;
}

namespace {

// K/N with 0 <= K < N.
bool parse_shard(std::string_view value, unsigned& shard, unsigned& shards) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos ||
      !parse_count(value.substr(slash + 1), UINT32_MAX, shards)) {
    return false;
  }
  const std::string_view k = value.substr(0, slash);
  const auto [end, error] = std::from_chars(k.data(), k.data() + k.size(), shard);
  return !k.empty() && error == std::errc() && end == k.data() + k.size() && shard < shards;
}

// What the words say, gathered before the checks of the whole.
struct Words {
  bool measuring = false;
  bool checking = false;
  bool help = false;
  std::string error;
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

// The file an option names, or null when `option` names none here.
std::string* file_option(std::string_view option, Words& words) {
  const bool running = !words.measuring && !words.checking;
  if (option == "--output" && words.measuring) {
    return &words.output;
  }
  if (!running) {
    return nullptr;
  }
  return option == "--journal"       ? &words.journal
         : option == "--status-file" ? &words.status_file
         : option == "--explain"     ? &words.explain
                                     : nullptr;
}

// One option with its value; an empty result means it was taken.
std::string take_option(std::string_view option, std::string_view value, Words& words) {
  const bool running = !words.measuring && !words.checking;
  if (option == "--jobs" || option == "-j") {
    if (words.has_jobs || !parse_count(value, kMaxJobs, words.jobs)) {
      return std::string(option) + " takes one whole number from 1 to 4096";
    }
    words.has_jobs = true;
  } else if (option == "--shard" && words.measuring) {
    if (words.has_shard || !parse_shard(value, words.shard, words.shards)) {
      return "--shard takes K/N with 0 <= K < N";
    }
    words.has_shard = true;
  } else if (std::string* name = file_option(option, words); name != nullptr) {
    if (!name->empty()) {
      return std::string(option) + " given twice";
    }
    if (value.empty()) {
      return std::string(option) + " needs a file name";
    }
    *name = value;
  } else if (option == "--table" && running) {
    words.tables.emplace_back(value);
  } else {
    return "unknown option " + std::string(option);
  }
  return "";
}

bool takes_value(std::string_view option) {
  return option == "--jobs" || option == "-j" || option == "--journal" || option == "--table" ||
         option == "--shard" || option == "--output" || option == "--status-file" ||
         option == "--explain";
}

// The option at `at` and its value, if it takes one; returns how many words after it it used.
std::size_t take_option_at(std::span<const char* const> arguments, std::size_t at, Words& words) {
  const std::string_view option = arguments[at];
  if (!takes_value(option)) {
    words.error = take_option(option, "", words);
    return 0;
  }
  if (at + 1 == arguments.size()) {
    words.error = std::string(option) + " needs a value";
    return 0;
  }
  words.error = take_option(option, arguments[at + 1], words);
  return 1;
}

Words read_words(std::span<const char* const> arguments) {
  Words words;
  std::size_t at = 0;
  words.measuring = !arguments.empty() && std::string_view(arguments[0]) == "measure";
  words.checking = !arguments.empty() && std::string_view(arguments[0]) == "check";
  if (words.measuring || words.checking) {
    ++at;  // a manifest named like a subcommand is given as ./measure or ./check
  }
  for (; at < arguments.size() && words.error.empty(); ++at) {
    const std::string_view word = arguments[at];
    const bool is_option = word.size() > 1 && word[0] == '-';
    if (word == "--help" || word == "-h") {
      words.help = true;
      return words;
    }
    if (word == "--" && at + 2 == arguments.size()) {
      ++at;  // the one word after it is the manifest, whatever it looks like
    } else if (word == "--resume" && !words.measuring && !words.checking) {
      words.resume = true;
      continue;
    } else if (is_option) {
      at += take_option_at(arguments, at, words);
      continue;
    }
    if (words.has_manifest) {
      words.error = "one manifest only";
    }
    words.manifest = arguments[at];
    words.has_manifest = true;
  }
  return words;
}

}  // namespace

Command parse_command_line(std::span<const char* const> arguments, unsigned default_jobs) {
  const Words words = read_words(arguments);
  Command command;
  if (words.help) {
    command.kind = Command::Kind::help;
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
    command.measure = MeasureOptions{jobs, words.shard, words.shards, words.output, words.manifest};
    return command;
  }
  if (words.checking) {
    command.kind = Command::Kind::check;
    command.check = CheckOptions{words.manifest};
    return command;
  }
  if (words.resume && words.journal.empty()) {
    return usage_error("--resume needs --journal FILE");
  }
  command.kind = Command::Kind::run;
  command.run = BatchOptions{jobs,         words.manifest,    words.journal, words.resume,
                             words.tables, words.status_file, words.explain};
  return command;
}

}  // namespace qor4::batch
