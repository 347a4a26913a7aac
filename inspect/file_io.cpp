#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "sys_io.h"

namespace qor4::inspect {

namespace {

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool read_whole_file(const std::string& path, std::uintmax_t max_bytes,
                     std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = sys::open_with_flags(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = failure("cannot open", path);
    return false;
  }
  struct stat status {};
  if (sys::file_status(fd, status) != 0) {
    error = failure("cannot inspect", path);
    static_cast<void>(sys::close(fd));
    return false;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    error = "larger than " + std::to_string(max_bytes >> 20U) + " MiB, not inspected";
    static_cast<void>(sys::close(fd));
    return false;
  }
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::array<std::uint8_t, 1 << 16> chunk{};
  for (;;) {
    const ssize_t got = sys::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = failure("cannot read", path);
      static_cast<void>(sys::close(fd));
      return false;
    }
    if (got == 0) {
      break;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      error = "larger than " + std::to_string(max_bytes >> 20U) + " MiB, not inspected";
      static_cast<void>(sys::close(fd));
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  static_cast<void>(sys::close(fd));  // read only: a failed close loses nothing
  return true;
}

bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string& error) {
  const int fd = sys::open_with_flags(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = failure("cannot create", path);
    return false;
  }
  if (sys::write_all(fd, bytes.data(), bytes.size()) != 0) {
    error = failure("cannot write", path);
    static_cast<void>(sys::close(fd));
    return false;
  }
  if (sys::close(fd) != 0) {
    error = failure("cannot write", path);
    return false;
  }
  return true;
}

}  // namespace qor4::inspect
