#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "sys_io.h"

namespace qor4::batch {

namespace {

constexpr int kStandardError = 2;

bool shown() {
  return ::isatty(kStandardError) == 1;
}

}  // namespace

Progress::Progress(std::uint64_t total) : enabled_(shown()), total_(total) {}

void Progress::update(std::uint64_t done, bool last) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - shown_ < std::chrono::milliseconds(250)) {
    return;
  }
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done - first_) / seconds : 0.0;
  std::array<char, 160> text{};
  int length = 0;
  if (total_ > 0 && rate > 0) {
    const double left = static_cast<double>(total_ - std::min(done, total_)) / rate;
    length = std::snprintf(
        text.data(), text.size(), "\r%llu of %llu lines, %.0f lines/s, %.0f s left   ",
        static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate, left);
  } else {
    length = std::snprintf(text.data(), text.size(), "\r%llu lines, %.0f lines/s   ",
                           static_cast<unsigned long long>(done), rate);
  }
  if (length > 0) {
    static_cast<void>(
        sys::write_all(kStandardError, text.data(), static_cast<std::size_t>(length)));
  }
  if (last) {
    static_cast<void>(sys::write_all(kStandardError, "\n", 1));
  }
}

std::uint64_t lines_to_show(int fd) {
  struct stat file {};
  if (!shown() || sys::file_status(fd, file) != 0 || !S_ISREG(file.st_mode)) {
    return 0;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t lines = 0;
  off_t at = 0;
  char last = '\n';
  for (;;) {
    const ssize_t got = sys::read_at(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      break;
    }
    const auto size = static_cast<std::size_t>(got);
    lines += static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.begin() + got, '\n'));
    last = buffer[size - 1];
    at += got;
  }
  return lines + (last != '\n' ? 1 : 0);
}

}  // namespace qor4::batch
