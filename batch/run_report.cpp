/*
 * Each verdict adds one to a table cell chosen by kind and status, and the totals and the summary
 * are worked out from that table when asked for. Reason texts are kept apart from it: a short list
 * for the summary, and a text buffer that the caller drains with take_explained().
 */
#include "batch/run_report.h"

#include <numeric>
#include <utility>

#include "batch/reasons.h"

namespace qor4::batch {

namespace {

constexpr std::array<const char*, LineCounts::kKinds> kKindWords = {"enroll", "match", "malformed"};

// The result indexes both by_kind and kKindWords, so the three must keep the same order.
std::size_t kind_of(const RunLine& line) {
  if (!line.well_formed) {
    return 2;
  }
  return line.verb == Verb::enroll ? 0 : 1;
}

}  // namespace

std::uint64_t LineCounts::lines() const {
  std::uint64_t total = 0;
  for (const auto& statuses : by_kind) {
    total = std::accumulate(statuses.begin(), statuses.end(), total);
  }
  return total;
}

std::uint64_t LineCounts::failed() const {
  std::uint64_t ok = 0;
  for (const auto& statuses : by_kind) {
    ok += statuses[0];
  }
  return lines() - ok;
}

void RunReport::count(const Verdict& verdict) {
  const int status = to_exit_code(verdict.result.status);
  const std::size_t kind = kind_of(*verdict.run);
  ++counts_.by_kind.at(kind).at(static_cast<std::size_t>(status));
  // Skips building the reason when nobody would keep it: the line ended 0, or the examples are
  // full and nothing is being explained.
  if (status == 0 || (!explaining_ && first_failures_.size() == kExamples)) {
    return;
  }
  std::string reason = line_reason(*verdict.run, verdict.result);
  if (explaining_) {
    explained_ +=
        std::to_string(verdict.line) + '\t' + std::to_string(status) + '\t' + reason + '\n';
  }
  // Must come after the explain text is built, since the reason is moved from here.
  if (first_failures_.size() < kExamples) {
    first_failures_.push_back({verdict.line, status, std::move(reason)});
  }
}

std::string RunReport::take_explained() {
  std::string taken;
  taken.swap(explained_);
  return taken;
}

std::string RunReport::summary() const {
  const std::uint64_t failed = counts_.failed();
  if (failed == 0) {
    return "";
  }
  std::string text = "qor4_batch: " + std::to_string(failed) + " of " +
                     std::to_string(counts_.lines()) + " lines did not end 0:";
  for (std::size_t kind = 0; kind < LineCounts::kKinds; ++kind) {
    for (std::size_t status = 1; status < LineCounts::kStatuses; ++status) {
      const std::uint64_t lines = counts_.by_kind.at(kind).at(status);
      if (lines != 0) {
        text += std::string(" ") + kKindWords.at(kind) + " status " + std::to_string(status) +
                ": " + std::to_string(lines) + ";";
      }
    }
  }
  // A nonzero failed count means at least one entry was added, so the last character is its
  // semicolon: "match status 3: 2;" ends the line as "match status 3: 2".
  text.back() = '\n';
  for (const FailedLine& example : first_failures_) {
    text += "  line " + std::to_string(example.line) + " (" + std::to_string(example.status) +
            "): " + example.reason + "\n";
  }
  if (failed > first_failures_.size()) {
    text += "  (--explain FILE gives the reason of every line)\n";
  }
  return text;
}

}  // namespace qor4::batch
