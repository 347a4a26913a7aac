// The roles of the files a failure can be about, and for a manifest line's four paths the one
// place that says which path a role is and the word messages name the role by.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shared/run_paths.h"

namespace qor4::batch {

// The file a failure is about.
enum class FileRole : std::uint8_t {
  none,
  configuration,
  image,
  template_file,
  log,
  journal,
  standard_output
};

// The roles of a line's four paths, in the order the steps use them (and ChunkPaths::of_line
// keeps them).
inline constexpr std::array<FileRole, 4> kLinePathRoles = {FileRole::configuration, FileRole::image,
                                                           FileRole::template_file, FileRole::log};

// "configuration", "image", "template" or "log"; "file" for a role that is no line's path.
const char* role_name(FileRole role);
// The line's path in `role`; "" for a role that is no line's path.
const char* path_in_role(const RunPaths& paths, FileRole role);
// The role's word and the line's path in it, as messages name the file: "image a\x01.tif" (bytes
// of the path that are not printable written as \xHH).
std::string file_in_role_text(const RunPaths& paths, FileRole role);

}  // namespace qor4::batch
