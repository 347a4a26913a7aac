#include "options.h"

#include <algorithm>

namespace qor4::inspect {

const char* const kUsage =
    "usage: qor4_inspect [--json] [--all-files] [--jobs N] [--fix OUTDIR] PATH...\n"
    "  Tells for each TIFF file (folders are walked recursively, taking *.tif and *.tiff)\n"
    "  whether enroll_qor4 and match_qor4 read it as its writer meant.\n"
    "  --json        one JSON document instead of lines of text\n"
    "  --all-files   in folders, take every regular file, not only *.tif and *.tiff\n"
    "  --jobs N      files inspected at once (default: one per core)\n"
    "  --fix OUTDIR  also write each 8-bit grayscale file, rewritten into the form read as\n"
    "                meant, to OUTDIR (folders keep their inner layout; of a multi-page file,\n"
    "                its first page)\n"
    "Exit status: 0 every file read as meant (with --fix: every file got a copy),\n"
    "             1 some file not or a folder without images, 2 usage error, unreadable\n"
    "             path or failed write.\n";

namespace {

// 1 to 9999 written in digits, or 0 for anything else.
unsigned job_count(const std::string& text) {
  const bool digits =
      !text.empty() && text.size() <= 4 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? static_cast<unsigned>(std::stoul(text)) : 0U;
}

}  // namespace

bool parse_options(const std::vector<std::string>& arguments, Options& options, std::ostream& err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--json") {
      options.json = true;
    } else if (argument == "--all-files") {
      options.all_files = true;
    } else if (argument == "--fix" && has_value) {
      options.fix_dir = arguments[++i];
    } else if (argument == "--jobs" && has_value) {
      options.jobs = job_count(arguments[++i]);
      if (options.jobs == 0) {
        err << "qor4_inspect: --jobs takes a number from 1 to 9999\n";
        return false;
      }
    } else if (argument == "--") {
      options.paths.insert(options.paths.end(), arguments.begin() + static_cast<long>(i) + 1,
                           arguments.end());
      break;
    } else if (argument.size() > 1 && argument[0] == '-') {
      err << "qor4_inspect: unknown option or missing value: " << argument << "\n";
      return false;
    } else {
      options.paths.push_back(argument);
    }
  }
  if (options.paths.empty()) {
    err << "qor4_inspect: no PATH given\n";
    return false;
  }
  return true;
}

}  // namespace qor4::inspect
