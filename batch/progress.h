// Progress on standard error, only when it is a terminal: lines done, rate and time left.
#pragma once

#include <chrono>
#include <cstdint>

namespace qor4::batch {

class Progress {
 public:
  // `total`: the manifest's lines, 0 when unknown.
  explicit Progress(std::uint64_t total);
  // Shows `done` at most four times a second, and always when `last`.
  void update(std::uint64_t done, bool last = false);
  // The run started after `line` (a resume): the rate counts from there.
  void starting_at(std::uint64_t line) { first_ = line; }

 private:
  bool enabled_;
  std::uint64_t total_;
  std::uint64_t first_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

// The lines of the manifest open as `fd` when progress is shown and it is a regular file (read
// with pread, leaving its offset), else 0.
std::uint64_t lines_to_show(int fd);

}  // namespace qor4::batch
