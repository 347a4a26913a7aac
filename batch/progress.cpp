#include "batch/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "shared/sys_io.h"

namespace qor4::batch {

std::string progress_line(const ProgressFigures& figures) {
  constexpr double kSettledSeconds = 1.0;
  constexpr std::uint64_t kSettledPercent = 100;
  const std::uint64_t passed = figures.done - std::min(figures.first, figures.done);
  const double rate = figures.seconds > 0 ? static_cast<double>(passed) / figures.seconds : 0.0;
  const std::uint64_t to_do = figures.total - std::min(figures.first, figures.total);
  // 1 % of the lines to do, and at least one line.
  const std::uint64_t settled_lines = std::max<std::uint64_t>(1, to_do / kSettledPercent);
  const bool settled = figures.seconds >= kSettledSeconds || passed >= settled_lines;
  std::array<char, 200> text{};
  int length = 0;
  const auto done = static_cast<unsigned long long>(figures.done);
  const auto failed_lines = static_cast<unsigned long long>(figures.failed);
  if (figures.total > 0 && rate > 0 && settled) {
    const double left =
        static_cast<double>(figures.total - std::min(figures.done, figures.total)) / rate;
    length = std::snprintf(
        text.data(), text.size(), "\r%llu of %llu lines, %llu failed, %.0f lines/s, %.0f s left   ",
        done, static_cast<unsigned long long>(figures.total), failed_lines, rate, left);
  } else if (figures.total > 0) {
    length = std::snprintf(text.data(), text.size(),
                           "\r%llu of %llu lines, %llu failed, %.0f lines/s   ", done,
                           static_cast<unsigned long long>(figures.total), failed_lines, rate);
  } else {
    length = std::snprintf(text.data(), text.size(), "\r%llu lines, %llu failed, %.0f lines/s   ",
                           done, failed_lines, rate);
  }
  return length > 0 ? std::string(text.data(), static_cast<std::size_t>(length)) : std::string();
}

bool progress_shown(bool forced) {
  return forced || ::isatty(kStandardError) == 1;
}

Progress::Progress(std::uint64_t total, const LineCounts& counts, bool shown)
    : enabled_(shown), total_(total), counts_(counts) {}

void Progress::update(std::uint64_t done, bool last) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - shown_ < std::chrono::milliseconds(250)) {
    return;
  }
  shown_ = now;
  ProgressFigures figures;
  figures.done = done;
  figures.total = total_;
  figures.first = first_;
  figures.failed = counts_.failed();
  figures.seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = progress_line(figures);
  if (last) {
    text += '\n';
  }
  static_cast<void>(sys::write_all(kStandardError, text.data(), text.size()));
}

std::uint64_t lines_to_show(int fd) {
  struct stat file {};
  if (sys::file_status(fd, file) != 0 || !S_ISREG(file.st_mode)) {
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
