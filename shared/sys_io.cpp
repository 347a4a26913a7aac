#include "sys_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace qor4::sys {

namespace {
// Files the programs create get the usual rw-rw-rw- less the caller's umask.
constexpr mode_t kCreateMode = 0666;
}  // namespace

int open_for_reading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

int open_for_appending(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kCreateMode);
}

int open_for_replacing(const char* path) {
  return ::open(path, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC | O_NOCTTY, kCreateMode);
}

ssize_t read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

off_t seek_from_start(int fd, off_t position) { return ::lseek(fd, position, SEEK_SET); }

ssize_t write(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }

ssize_t writev(int fd, const struct iovec* parts, int count) { return ::writev(fd, parts, count); }

int close(int fd) { return ::close(fd); }

}  // namespace qor4::sys
