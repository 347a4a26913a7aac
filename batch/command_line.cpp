/*
 * Turns the program's arguments into one Command in a single pass from left to right, without
 * printing or exiting: the first mistake comes back as a Command of kind usage_error, whose text
 * main prints above the usage. A leading `measure` decides which options are accepted and which
 * half of Command, run or measure, is filled. Rules that join two options are checked after the
 * loop, so options may stand in any order, even after the manifest.
 */
#include "command_line.h"

#include <sched.h>

#include <charconv>
#include <cstdint>

namespace qor4::batch {

namespace {

// A whole decimal number from 1 to `largest`, nothing else.
bool parse_count(std::string_view text, unsigned largest, unsigned& value) {
  // from_chars takes no plus sign or leading space, and `end` must reach the last character, so
  // "+4", " 4" and "4x" all fail. `value` is written only on success.
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed == 0 ||
      parsed > largest) {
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
  return "usage: qor4_batch [--jobs N] [--journal FILE [--resume]] [--table TABLE]... MANIFEST\n"
         "       qor4_batch measure --shard K/N [--jobs N] --output TABLE MANIFEST\n"
         "       qor4_batch --help\n"
         "Runs every line of MANIFEST (- for standard input) as enroll_qor4 or match_qor4 would\n"
         "and prints LINE<TAB>STATUS for each. A line: VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG,\n"
         "VERB enroll or match. See qor4_batch(1).\n";
}

// A value that parse_count refuses, such as "0" or "5000", falls through to the affinity mask.
// When the mask cannot be read, the answer is one job, so the result is at least 1.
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

Command parse_command_line(std::span<const char* const> arguments, unsigned default_jobs) {
  Command command;
  std::size_t at = 0;
  // Only the first argument can select the subcommand. A manifest that is itself named measure can
  // be given as `-- measure`, since arguments[0] is then `--`.
  const bool measuring = !arguments.empty() && std::string_view(arguments[0]) == "measure";
  if (measuring) {
    ++at;
  }
  bool has_jobs = false;
  bool has_shard = false;
  std::string manifest;
  bool has_manifest = false;
  unsigned jobs = default_jobs;
  for (; at < arguments.size(); ++at) {
    const std::string_view word = arguments[at];
    const bool has_value = at + 1 < arguments.size();
    if (word == "--help" || word == "-h") {
      command.kind = Command::Kind::help;
      return command;
    }
    // `--` counts only when no manifest was given yet and exactly one argument follows, which
    // becomes the manifest even if it starts with a dash. Elsewhere it is refused as an unknown
    // option.
    if (word == "--" && !has_manifest && at + 2 == arguments.size()) {
      manifest = arguments[++at];
      has_manifest = true;
      continue;
    }
    if (word.size() > 1 && word[0] == '-' && word != "-") {
      const bool takes_value = word == "--jobs" || word == "--journal" || word == "--table" ||
                               word == "--shard" || word == "--output";
      if (takes_value && !has_value) {
        return usage_error(std::string(word) + " needs a value");
      }
      if (word == "--jobs") {
        if (has_jobs || !parse_count(arguments[at + 1], kMaxJobs, jobs)) {
          return usage_error("--jobs takes one whole number from 1 to 4096");
        }
        has_jobs = true;
      } else if (word == "--shard" && measuring) {
        const std::string_view value = arguments[at + 1];
        const std::size_t slash = value.find('/');
        unsigned shards = 0;
        // parse_count refuses 0, so N is at least 1, which run_measure needs for its remainder by
        // N. K is parsed apart because 0 is valid there: 0/4 to 3/4 pass and 4/4 does not.
        if (has_shard || slash == std::string_view::npos ||
            !parse_count(value.substr(slash + 1), UINT32_MAX, shards)) {
          return usage_error("--shard takes K/N with 0 <= K < N");
        }
        const std::string_view k = value.substr(0, slash);
        unsigned shard = 0;
        const auto [end, error] = std::from_chars(k.data(), k.data() + k.size(), shard);
        if (k.empty() || error != std::errc() || end != k.data() + k.size() || shard >= shards) {
          return usage_error("--shard takes K/N with 0 <= K < N");
        }
        command.measure.shard = shard;
        command.measure.shards = shards;
        has_shard = true;
      } else if (word == "--output" && measuring) {
        // An empty string marks the option as not given, so an empty name is refused below;
        // otherwise a second --output would go unnoticed.
        if (!command.measure.output.empty()) {
          return usage_error("--output given twice");
        }
        command.measure.output = arguments[at + 1];
        if (command.measure.output.empty()) {
          return usage_error("--output needs a file name");
        }
      } else if (word == "--journal" && !measuring) {
        if (!command.run.journal.empty()) {
          return usage_error("--journal given twice");
        }
        command.run.journal = arguments[at + 1];
        if (command.run.journal.empty()) {
          return usage_error("--journal needs a file name");
        }
      } else if (word == "--table" && !measuring) {
        command.run.tables.emplace_back(arguments[at + 1]);
      } else if (word == "--resume" && !measuring) {
        command.run.resume = true;
        // Takes no value, so it must bypass the extra ++at below, which would swallow the next
        // argument.
        continue;
      } else {
        return usage_error("unknown option " + std::string(word));
      }
      ++at;
      continue;
    }
    if (has_manifest) {
      return usage_error("one manifest only");
    }
    manifest = word;
    has_manifest = true;
  }
  if (!has_manifest) {
    return usage_error("no manifest given");
  }
  if (measuring) {
    if (!has_shard) {
      return usage_error("measure needs --shard K/N");
    }
    if (command.measure.output.empty()) {
      return usage_error("measure needs --output TABLE");
    }
    command.kind = Command::Kind::measure;
    command.measure.jobs = jobs;
    command.measure.manifest = manifest;
    return command;
  }
  if (command.run.resume && command.run.journal.empty()) {
    return usage_error("--resume needs --journal FILE");
  }
  command.kind = Command::Kind::run;
  command.run.jobs = jobs;
  command.run.manifest = manifest;
  return command;
}

}  // namespace qor4::batch
