// What the tools (qor4_eval, qor4_inspect) share of file access, over shared/sys_io so that fault
// injection reaches it: a descriptor closed when its owner ends, and a read to the end of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor4::tool_files {

// A descriptor closed when this ends (-1: none).
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd();
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

enum class ReadToEnd : std::uint8_t { done, failed, too_large };
// Appends what is left of `fd` to `text` (an interrupted read is retried): failed with errno set
// when a read fails, too_large as soon as `text` would hold more than `limit` bytes.
ReadToEnd read_to_end(int fd, std::string& text, std::size_t limit = std::string().max_size());
ReadToEnd read_to_end(int fd, std::vector<std::uint8_t>& bytes, std::size_t limit);

}  // namespace qor4::tool_files
