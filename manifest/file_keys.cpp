/*
 * Builds file identities from stat results and cuts paths into views of the caller's bytes, which
 * must outlive the parts.
 */
#include "manifest/file_keys.h"

namespace qor4::batch {

FileKey key_of(const struct stat& file) {
  return {file.st_dev, file.st_ino};
}

PathParts split_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {".", path};
  }
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace qor4::batch
