// How the batch and qor4_eval tell the files a manifest names apart: by device and inode, and
// for a path that names no file yet, by the folder it would be created in and its name there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

namespace qor4::batch {

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};
FileKey key_of(const struct stat& file);

// A path cut at its last slash: the folder its file is created in ("." for a bare name, "/" for
// one at the root) and its name there (empty when the path ends in a slash).
struct PathParts {
  std::string_view folder;
  std::string_view name;
};
PathParts split_path(std::string_view path);

}  // namespace qor4::batch
