// The floor of a batch: the least any runner of a manifest must do. It reads every distinct image
// once, then writes the log's final bytes with one write; no per-line system call, no TIFF, no
// arithmetic. `read`: each whole file with read(2), as the workload's definition of the floor
// says; `touch`: each file mapped and one byte of each page touched (as bench/floor.cpp does for
// one run), a lower bound that leaves the pixels themselves unread.
//   batch_floor read|touch LOG_BYTES OUTPUT IMAGE...
// `effects`: the floor of a batch's own effects on JOBS threads: JOBS - 1 threads read every image
// once with one pread into a buffer of their own while the main thread writes every template in
// place (one thread: first the templates, then the reads), then the log's bytes with one write.
// TEMPLATES lists the templates' paths, one a line; TEMPLATE_BYTES holds their 4 bytes each, in
// that order. With --manifest, MANIFEST is read first, in blocks of 128 KiB as cat(1) reads
// (the floor of a batch whose lines are many beside its images: all against all).
//   batch_floor effects JOBS LOG_BYTES OUTPUT TEMPLATES TEMPLATE_BYTES [--manifest MANIFEST]
//               IMAGE...
// `manifest`: the floor of a batch whose images and templates are few beside its lines: the
// manifest read whole, then the log's bytes written with one write.
//   batch_floor manifest LOG_BYTES OUTPUT MANIFEST
// LOG_BYTES is a file holding the bytes the log ends with (taken from a batch run beforehand).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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
    const std::span<char> rest = std::span<char>(buffer).subspan(size);
    const ssize_t got = read(fd, rest.data(), rest.size());
    if (got <= 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  touched += size > 0 ? static_cast<unsigned char>(buffer[size / 2]) : 0U;
  return true;
}

// Reads the whole file at `path` with one pread (its size from fstat) into `buffer`, adding one
// byte of it to `touched`.
bool pread_whole(const char* path, std::vector<char>& buffer, unsigned& touched) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  if (buffer.size() < size) {
    buffer.resize(size);
  }
  const bool whole = pread(fd, buffer.data(), size, 0) == static_cast<ssize_t>(size);
  close(fd);
  touched += size > 0 ? static_cast<unsigned char>(buffer[size / 2]) : 0U;
  return whole;
}

// Writes each template's 4 bytes over the start of its file (created when missing).
bool write_templates(const std::vector<std::string>& paths, const std::vector<char>& bytes) {
  constexpr std::size_t kRecord = 4;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int fd = open(paths[i].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return false;
    }
    const bool whole = pwrite(fd, &bytes.at(i * kRecord), kRecord, 0) == kRecord;
    if (close(fd) != 0 || !whole) {
      return false;
    }
  }
  return true;
}

bool read_file(const char* path, std::vector<char>& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0) {
    return false;
  }
  if (fstat(fd, &status) != 0) {
    close(fd);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  const bool whole = read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return whole;
}

bool write_log(const char* path, const std::vector<char>& log) {
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    return false;
  }
  const bool whole = write(out, log.data(), log.size()) == static_cast<ssize_t>(log.size());
  return close(out) == 0 && whole;
}

// Reads the file in blocks of 128 KiB, as cat(1) does; its size, or -1 when it cannot be read.
long long read_as_cat(const char* path) {
  constexpr std::size_t kBlock = std::size_t{128} << 10;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  std::vector<char> block(kBlock);
  long long size = 0;
  for (;;) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got < 0) {
      close(fd);
      return -1;
    }
    if (got == 0) {
      break;
    }
    size += got;
  }
  close(fd);
  return size;
}

// The images read on jobs - 1 threads (one: on this one, after the templates) while this thread
// writes the templates.
int effects(std::span<char*> arguments, const std::vector<char>& log) {
  const unsigned jobs = static_cast<unsigned>(std::stoul(arguments[2]));
  std::vector<std::string> templates;
  std::ifstream list(arguments[5]);
  for (std::string line; std::getline(list, line);) {
    templates.push_back(line);
  }
  std::vector<char> template_bytes;
  if (!read_file(arguments[6], template_bytes) || template_bytes.size() != templates.size() * 4) {
    return 2;
  }
  std::span<char*> images = arguments.subspan(7);
  if (!images.empty() && std::string_view(images[0]) == "--manifest") {
    if (images.size() < 2 || read_as_cat(images[1]) <= 0) {
      return 2;
    }
    images = images.subspan(2);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<unsigned> touched{0};
  const auto read_images = [&] {
    std::vector<char> buffer;
    unsigned mine = 0;
    for (std::size_t i = next++; i < images.size(); i = next++) {
      if (!pread_whole(images[i], buffer, mine)) {
        failed = true;
      }
    }
    touched += mine;
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) {
    threads.emplace_back(read_images);
  }
  const bool written = write_templates(templates, template_bytes);
  if (jobs <= 1) {
    read_images();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (!written || failed) {
    return 4;
  }
  if (!write_log(arguments[4], log)) {
    return 3;
  }
  return touched == 0xFFFFFFFFU ? 5 : 0;  // keeps the reads from being optimised away
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    return 1;
  }
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  const std::string_view mode = arguments[1];
  const std::size_t log_at = mode == "effects" ? 3 : 2;
  if (arguments.size() < log_at + 2 || (mode == "effects" && arguments.size() < 7)) {
    return 1;
  }
  std::vector<char> log;
  if (!read_file(arguments[log_at], log)) {
    return 2;
  }
  if (mode == "effects") {
    return effects(arguments, log);
  }
  if (mode == "manifest") {
    std::vector<char> manifest;
    if (arguments.size() != 5 || !read_file(arguments[4], manifest)) {
      return 2;
    }
    if (!write_log(arguments[3], log)) {
      return 3;
    }
    return manifest.empty() ? 5 : 0;
  }
  const bool touch_only = mode == "touch";
  unsigned touched = 0;
  std::vector<char> buffer;
  for (std::size_t i = 4; i < arguments.size(); ++i) {
    const bool done =
        touch_only ? touch_pages(arguments[i], touched) : read_whole(arguments[i], buffer, touched);
    if (!done) {
      return 4;
    }
  }
  if (!write_log(arguments[3], log)) {
    return 3;
  }
  return touched == 0xFFFFFFFFU ? 5 : 0;  // keeps the reads from being optimised away
}
