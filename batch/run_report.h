// What the batch tells its user about the lines that did not end 0: how many there were by verb
// and status (for the exit status and the summary at the end), the first few with their reasons,
// and, with --explain, every one as LINE<TAB>STATUS<TAB>REASON. It is told each line's final
// status in manifest order and changes nothing a line does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/line_result.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// A line's final status, and what explains it when it is not 0.
struct Verdict {
  std::uint64_t line = 0;
  const RunLine* run = nullptr;  // the line as parsed; valid until its status is out
  LineResult result;
};

// How many run lines ended with each status, by kind of line.
struct LineCounts {
  static constexpr std::size_t kKinds = 3;     // enrolments, matchings, malformed lines
  static constexpr std::size_t kStatuses = 9;  // exit statuses 0 to 8
  std::array<std::array<std::uint64_t, kStatuses>, kKinds> by_kind{};
  [[nodiscard]] std::uint64_t lines() const;
  [[nodiscard]] std::uint64_t failed() const;
};

// A line that did not end 0, as the summary names it.
struct FailedLine {
  std::uint64_t line = 0;
  int status = 0;
  std::string reason;
};

class RunReport {
 public:
  // Lines named with their reason in the summary.
  static constexpr std::size_t kExamples = 5;

  // `explaining`: --explain was given, so every failure's reason is gathered.
  explicit RunReport(bool explaining) : explaining_(explaining) {}

  // Counts the line's final status, and keeps its reason when it is not 0 and one is wanted.
  void count(const Verdict& verdict);
  // The explain lines gathered since the last call.
  std::string take_explained();

  [[nodiscard]] const LineCounts& counts() const { return counts_; }
  [[nodiscard]] const std::vector<FailedLine>& first_failures() const { return first_failures_; }
  // Starts from what an interrupted run of the same manifest had counted (a resume).
  void resume_from(const LineCounts& counts, std::vector<FailedLine> first_failures) {
    counts_ = counts;
    first_failures_ = std::move(first_failures);
  }

  // The summary for standard error: empty when every line ended 0.
  [[nodiscard]] std::string summary() const;

 private:
  bool explaining_;
  LineCounts counts_;
  std::vector<FailedLine> first_failures_;
  std::string explained_;
};

}  // namespace qor4::batch
