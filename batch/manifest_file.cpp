#include "batch/manifest_file.h"

#include <fcntl.h>

#include <cerrno>

#include "batch/messages.h"
#include "shared/sys_io.h"

namespace qor4::batch {

ManifestFile::~ManifestFile() {
  if (owned_) {
    static_cast<void>(sys::close(fd_));
  }
}

bool ManifestFile::open(const std::string& path) {
  if (path == "-") {
    fd_ = 0;
    return true;
  }
  fd_ = sys::open_with_flags(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  owned_ = fd_ >= 0;
  if (!owned_) {
    complain(failed("cannot open the manifest " + path, errno));
  }
  return owned_;
}

}  // namespace qor4::batch
