// The batch's manifest to read: standard input for "-", else the file, closed again when this
// ends.
#pragma once

#include <string>

namespace qor4::batch {

class ManifestFile {
 public:
  ManifestFile() = default;
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;
  ~ManifestFile();
  // False, after a message on standard error, when the file cannot be opened.
  bool open(const std::string& path);
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace qor4::batch
