/*
 * Holds the usage text and turns the command line into Options. parse_options() hands the words to
 * the shared option parser and then reads the result in a fixed order: help and version end the
 * work before the jobs and paths are checked, so neither needs a PATH. Each rejection is written
 * through complain() and returns false, by which time the options may be partly filled.
 */
#include "inspect/options.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "command_options/option_parser.h"
#include "tool_files/tool_message.h"

namespace qor4::inspect {

const char* const kUsage =
    "usage: qor4_inspect [--json] [--all-files] [--jobs N] [--fix OUTDIR] [--progress] PATH...\n"
    "       qor4_inspect --help | --version\n"
    "  Tells for each TIFF file (folders are walked recursively, taking *.tif and *.tiff)\n"
    "  whether enroll_qor4 and match_qor4 read it as its writer meant.\n"
    "  --json        one JSON document instead of lines of text\n"
    "  --all-files   in folders, take every regular file, not only *.tif and *.tiff\n"
    "  --jobs N      files inspected at once (default: one per core)\n"
    "  --fix OUTDIR  also write each 8-bit grayscale file, rewritten into the form read as\n"
    "                meant, to OUTDIR (folders keep their inner layout; of a multi-page file,\n"
    "                its first page)\n"
    "  --progress    the progress line on standard error also when it is not a terminal\n"
    "  --version     qor4_inspect and the project's version\n"
    "Exit status: 0 every file read as meant (with --fix: every file got a copy),\n"
    "             1 some file not or a folder without images, 2 usage error, unreadable\n"
    "             path or failed write.\n";

void complain(std::ostream& err, std::string_view message) {
  err << tool_files::message_line("qor4_inspect", message);
}

namespace {

// 1 to 9999 written in digits, or 0 for anything else.
unsigned job_count(const std::string& text) {
  const bool digits =
      !text.empty() && text.size() <= 4 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The limit of four digits keeps stoul within range, and the digit test keeps it from throwing.
  // "0012" gives 12; "12a", "-1" and "10000" give 0, as does "0" itself.
  return digits ? static_cast<unsigned>(std::stoul(text)) : 0U;
}

}  // namespace

bool parse_options(const std::vector<std::string>& arguments, Options& options, std::ostream& err) {
  using command_options::Value;
  // Must keep the order of the rules in kOptions, since an enumerator stands for its rule in the
  // lookups below.
  enum Option : std::uint8_t { kHelp, kJson, kAllFiles, kJobs, kFix, kVersion, kProgress };
  constexpr auto kOptions = std::to_array<command_options::OptionRule>({
      {"help", 'h'},
      {"json"},
      {"all-files"},
      {"jobs", 0, Value::required},
      {"fix", 0, Value::required},
      {"version"},
      {"progress"},
  });
  // Holds pointers into `arguments`, which must stay unchanged while the words are in use.
  std::vector<const char*> words;
  words.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    words.push_back(argument.c_str());
  }
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(words, kOptions, command_options::Order::options_first,
                                    parsed)) {
    complain(err, parsed.error);
    return false;
  }
  options.help = command_options::has_option(parsed, kHelp);
  options.version = command_options::has_option(parsed, kVersion);
  if (options.help || options.version) {
    return true;
  }
  options.json = command_options::has_option(parsed, kJson);
  options.all_files = command_options::has_option(parsed, kAllFiles);
  options.progress = command_options::has_option(parsed, kProgress);
  // Without the option, fix_dir and likewise jobs keep the values that Options came with.
  if (command_options::has_option(parsed, kFix)) {
    options.fix_dir = command_options::option_value(parsed, kFix);
  }
  if (command_options::has_option(parsed, kJobs)) {
    options.jobs = job_count(command_options::option_value(parsed, kJobs));
    // 0 is the mark job_count() gives for unusable text, so an explicit "--jobs 0" is refused as
    // well.
    if (options.jobs == 0) {
      complain(err, "--jobs takes a number from 1 to 9999");
      return false;
    }
  }
  options.paths = command_options::operands(parsed);
  // Checked last, so a bad --jobs is reported before a missing PATH.
  if (options.paths.empty()) {
    complain(err, "no PATH given");
    return false;
  }
  return true;
}

}  // namespace qor4::inspect
