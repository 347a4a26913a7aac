#include "tool_files/tool_files.h"

#include <array>
#include <cerrno>

#include "shared/sys_io.h"

namespace qor4::tool_files {

namespace {

template <typename Bytes>
ReadToEnd read_into(int fd, Bytes& bytes, std::size_t limit) {
  std::array<char, 65536> block{};
  for (;;) {
    const ssize_t got = sys::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return ReadToEnd::failed;
    }
    if (got == 0) {
      return ReadToEnd::done;
    }
    const auto size = static_cast<std::size_t>(got);
    if (bytes.size() + size > limit) {
      return ReadToEnd::too_large;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
  }
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) {
    static_cast<void>(sys::close(fd_));
  }
}

ReadToEnd read_to_end(int fd, std::string& text, std::size_t limit) {
  return read_into(fd, text, limit);
}

ReadToEnd read_to_end(int fd, std::vector<std::uint8_t>& bytes, std::size_t limit) {
  return read_into(fd, bytes, limit);
}

}  // namespace qor4::tool_files
