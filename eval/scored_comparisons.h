// The counted comparisons as compact arrays for the subject bootstrap and the per-subject table:
// each comparison's score code (the rank of its score among the distinct scores, 0 the lowest)
// and its subjects (numbered 0..K-1 in bytewise order of their names), grouped by score code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qor4::eval {

struct SubjectPair {
  std::uint32_t probe = 0;
  std::uint32_t template_subject = 0;
};

struct ScoredComparisons {
  std::uint32_t subjects = 0;  // K
  std::uint32_t codes = 0;     // the distinct scores
  // Comparisons of score code c: [starts[c], starts[c + 1]) (codes + 1 entries each).
  std::vector<std::uint64_t> mated_starts;
  std::vector<std::uint32_t> mated_subjects;
  std::vector<std::uint64_t> non_mated_starts;
  std::vector<SubjectPair> non_mated_pairs;
};

// The comparisons one counting thread saw, in blocks so that growing never copies: each with the
// score and subject numbers of the counting (mapped when the arrays are built). A thread counts
// a probe's comparisons one after another, so the non-mated ones hold the template's subject and
// runs of them share the probe's: eight bytes a comparison.
class ComparisonLog {
 public:
  void add_mated(std::uint32_t score, std::uint32_t subject);
  void add_non_mated(std::uint32_t score, std::uint32_t probe, std::uint32_t template_subject);

  struct Scored {
    std::uint32_t score;
    std::uint32_t subject;
  };
  struct ProbeRun {
    std::uint32_t probe;
    std::uint64_t comparisons;
  };
  static constexpr std::size_t kBlock = std::size_t{1} << 16U;
  std::vector<std::vector<Scored>> mated;
  std::vector<std::vector<Scored>> non_mated;  // the template subjects
  std::vector<ProbeRun> probe_runs;            // the probe subjects of non_mated, in order
};

// Builds the arrays from the logs, their blocks freed as they are read (the peak holds the logs'
// eight bytes a comparison and the arrays' eight): `code_of_score` maps the logs' score numbers to
// codes (< codes) and `subject_of` their subject numbers to 0..subjects-1.
ScoredComparisons build_scored_comparisons(std::span<ComparisonLog> logs, std::uint32_t codes,
                                           std::span<const std::uint32_t> code_of_score,
                                           std::uint32_t subjects,
                                           std::span<const std::uint32_t> subject_of);

}  // namespace qor4::eval
