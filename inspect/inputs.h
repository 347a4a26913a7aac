// The files qor4_inspect looks at: the paths named, folders walked, and each file's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/options.h"

namespace qor4::inspect {

struct Input {
  std::string path;                // as reported
  std::filesystem::path relative;  // its place under the fix folder
  std::string read_error;          // set when the argument itself cannot be used
};

// Files named on the command line are always taken; inside folders only TIFF names, unless
// --all-files, in the order of their paths. Symbolic links to folders are not followed, so a walk
// cannot loop. A folder whose walk takes no file is added to `empty_folders` instead.
std::vector<Input> collect_inputs(const Options& options, std::vector<std::string>& empty_folders);

// Whether `path` ends in .tif or .tiff, in any case.
bool is_tiff_name(const std::filesystem::path& path);

// The whole file at `path`; false with `error` set when it cannot be opened or read, or is far
// larger than any image the programs read.
bool read_input(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace qor4::inspect
