// Progress on standard error, when it is a terminal or when asked for: lines done, lines failed so
// far, rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "batch/run_report.h"

namespace qor4::batch {

// What the progress line shows at one moment.
struct ProgressFigures {
  std::uint64_t done = 0;    // manifest lines passed, from its top
  std::uint64_t total = 0;   // the manifest's lines, 0 when unknown
  std::uint64_t first = 0;   // lines passed before this run started (a resume)
  std::uint64_t failed = 0;  // run lines that did not end 0 so far
  double seconds = 0;        // since this run started
};

// The line for `figures`, starting with a CR. The time left is given only once a second or 1 % of
// the lines this run has to do has passed: before that the rate says little (the first lines
// wait for the first images to be measured).
std::string progress_line(const ProgressFigures& figures);

// Whether the progress line is shown: standard error is a terminal, or `forced` (--progress).
bool progress_shown(bool forced);

class Progress {
 public:
  // `total`: the manifest's lines, 0 when unknown; `counts`: the report's, read when shown;
  // `shown`: whether anything is written.
  Progress(std::uint64_t total, const LineCounts& counts, bool shown);
  // Shows `done` at most four times a second, and always when `last`.
  void update(std::uint64_t done, bool last = false);
  // The run started after `line` (a resume): the rate counts from there.
  void starting_at(std::uint64_t line) { first_ = line; }

 private:
  bool enabled_;
  std::uint64_t total_;
  const LineCounts& counts_;
  std::uint64_t first_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

// The lines of the manifest open as `fd` when it is a regular file (read with pread, leaving its
// offset), else 0.
std::uint64_t lines_to_show(int fd);

}  // namespace qor4::batch
