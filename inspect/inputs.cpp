#include "inspect/inputs.h"

#include <algorithm>
#include <system_error>

#include "inspect/file_io.h"

namespace qor4::inspect {

namespace fs = std::filesystem;

namespace {

// Far above any file whose image fits the programs' store; keeps a stray huge file from filling
// the memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20U;

}  // namespace

// Ignores case, so SCAN.TIF counts. The lambda takes unsigned char because tolower is undefined
// for negative values.
bool is_tiff_name(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".tif" || extension == ".tiff";
}

namespace {

// Adds the files the walk of `folder` takes, sorted, to `inputs` (or the error that stopped the
// walk); false when it took none and nothing failed.
bool walk_folder(const std::string& folder, const Options& options, std::vector<Input>& inputs) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  if (error) {
    inputs.push_back({folder, {}, error.message()});
    return true;
  }
  std::vector<Input> found;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) {
      inputs.push_back({walk->path().string(), {}, error.message()});
      return true;
    }
    std::error_code type_error;
    if (!walk->is_regular_file(type_error) || (!options.all_files && !is_tiff_name(walk->path()))) {
      continue;
    }
    found.push_back({walk->path().string(), walk->path().lexically_relative(folder), {}});
  }
  std::sort(found.begin(), found.end(),
            [](const Input& a, const Input& b) { return a.path < b.path; });
  inputs.insert(inputs.end(), found.begin(), found.end());
  return !found.empty();
}

}  // namespace

std::vector<Input> collect_inputs(const Options& options, std::vector<std::string>& empty_folders) {
  std::vector<Input> inputs;
  for (const std::string& argument : options.paths) {
    std::error_code error;
    const fs::file_status status = fs::status(argument, error);
    if (error || !fs::exists(status)) {
      inputs.push_back({argument, {}, error ? error.message() : "no such file or folder"});
    } else if (!fs::is_directory(status)) {
      // A device or a pipe could be read forever.
      inputs.push_back({argument, fs::path(argument).filename(),
                        fs::is_regular_file(status) ? "" : "not a regular file or folder"});
    } else if (!walk_folder(argument, options, inputs)) {
      empty_folders.push_back(argument);
    }
  }
  return inputs;
}

bool read_input(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  return read_whole_file(path, kMaxFileBytes, bytes, error);
}

}  // namespace qor4::inspect
