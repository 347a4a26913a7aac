// The floor of a batch: the least any runner of a manifest must do. It reads every distinct image
// once, then writes the log's final bytes with one write; no per-line system call, no TIFF, no
// arithmetic. `read`: each whole file with read(2), as the workload's definition of the floor
// says; `touch`: each file mapped and one byte of each page touched (as bench/floor.cpp does for one
// run), a lower bound that leaves the pixels themselves unread.
//   batch_floor read|touch LOG_BYTES OUTPUT IMAGE...
// LOG_BYTES is a file holding the bytes the log ends with (taken from a batch run beforehand).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;

// Maps the file and adds one byte of each page to `touched`; false when it cannot be mapped.
bool touch_pages(const char* path, unsigned& touched) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) {
    close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapping == MAP_FAILED) {
    return false;
  }
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapping), size);
  for (std::size_t at = 0; at < size; at += kPage) {
    touched += bytes[at];
  }
  munmap(mapping, size);
  return true;
}

// Reads the whole file with read(2) into `buffer` and adds one byte of it to `touched`.
bool read_whole(const char* path, std::vector<char>& buffer, unsigned& touched) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.size()) {
      buffer.resize(buffer.size() * 2 + kPage);
    }
    const ssize_t got = read(fd, buffer.data() + size, buffer.size() - size);
    if (got <= 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  touched += size > 0 ? static_cast<unsigned char>(buffer[size / 2]) : 0U;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    return 1;
  }
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  const bool touch_only = std::string_view(arguments[1]) == "touch";
  const int log_fd = open(arguments[2], O_RDONLY | O_CLOEXEC);
  struct stat log_status {};
  if (log_fd < 0 || fstat(log_fd, &log_status) != 0) {
    return 2;
  }
  std::vector<char> log(static_cast<std::size_t>(log_status.st_size));
  if (read(log_fd, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
    return 2;
  }
  close(log_fd);
  unsigned touched = 0;
  std::vector<char> buffer;
  for (std::size_t i = 4; i < arguments.size(); ++i) {
    const bool done =
        touch_only ? touch_pages(arguments[i], touched) : read_whole(arguments[i], buffer, touched);
    if (!done) {
      return 4;
    }
  }
  const int out = open(arguments[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || write(out, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
    return 3;
  }
  close(out);
  return touched == 0xFFFFFFFFU ? 5 : 0;  // keeps the reads from being optimised away
}
