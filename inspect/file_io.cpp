/*
 * Reads and writes whole files through descriptor calls, turning a failure into false and a
 * message. The reading side checks the size before it reserves memory and again while it reads,
 * and leaves closing to OwnedFd. The writing side closes by hand, because the result of close
 * decides whether the write succeeded.
 */
#include "inspect/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shared/sys_io.h"
#include "tool_files/tool_files.h"

namespace qor4::inspect {

namespace {

std::string too_large(std::uintmax_t max_bytes) {
  return "larger than " + std::to_string(max_bytes >> 20U) + " MiB, not inspected";
}

// Uses errno, so it must run before another call that could change it.
std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool read_whole_file(const std::string& path, std::uintmax_t max_bytes,
                     std::vector<std::uint8_t>& bytes, std::string& error) {
  const tool_files::OwnedFd owned(sys::open_with_flags(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owned.get();
  if (fd < 0) {
    error = failure("cannot open", path);
    return false;
  }
  struct stat status {};
  if (sys::file_status(fd, status) != 0) {
    error = failure("cannot inspect", path);
    return false;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    error = too_large(max_bytes);
    return false;
  }
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  // The file can grow after its size was taken, so the limit is applied again here.
  const tool_files::ReadToEnd read =
      tool_files::read_to_end(fd, bytes, static_cast<std::size_t>(max_bytes));
  if (read != tool_files::ReadToEnd::done) {
    error =
        read == tool_files::ReadToEnd::failed ? failure("cannot read", path) : too_large(max_bytes);
    return false;
  }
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
    // The message is built before close, which could replace the errno of the failed write.
    error = failure("cannot write", path);
    static_cast<void>(sys::close(fd));
    return false;
  }
  // A write error can surface as late as close, for instance on a network file system.
  if (sys::close(fd) != 0) {
    error = failure("cannot write", path);
    return false;
  }
  return true;
}

}  // namespace qor4::inspect
