// qor4_inspect's command-line options, its usage text and the form of its messages.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qor4::inspect {

extern const char* const kUsage;

// Writes "qor4_inspect: MESSAGE" on a line of its own to `err`.
void complain(std::ostream& err, std::string_view message);

struct Options {
  bool help = false;      // print the usage, nothing else
  bool version = false;   // print the version, nothing else
  bool progress = false;  // the progress line also when standard error is not a terminal
  bool json = false;
  bool all_files = false;
  unsigned jobs = 0;  // 0: one per core
  std::optional<std::filesystem::path> fix_dir;
  std::vector<std::string> paths;
};

// Reads `arguments` (without the program name) into `options`, the options before the paths;
// false, with a message on `err`, for an unknown or repeated option, a missing value or no PATH.
bool parse_options(const std::vector<std::string>& arguments, Options& options, std::ostream& err);

}  // namespace qor4::inspect
