// The per-subject table: at one threshold, each subject's comparisons as probe (mated and
// non-mated) and as the template's subject (non-mated), with the errors among them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eval/scored_comparisons.h"

namespace qor4::eval {

struct SubjectRow {
  std::uint64_t probes = 0;  // distinct probe images of the subject among its comparisons
  std::uint64_t mated = 0;
  std::uint64_t false_non_matches = 0;
  std::uint64_t non_mated_as_probe = 0;
  std::uint64_t false_matches_as_probe = 0;
  std::uint64_t non_mated_as_template = 0;
  std::uint64_t false_matches_as_template = 0;
};

// The rows of subjects 0..K-1 at the threshold of score code `threshold` (scores of a lower code
// are rejected, the others accepted; data.codes rejects every comparison). `probes` holds each
// subject's distinct probe images.
std::vector<SubjectRow> subject_table(const ScoredComparisons& data, std::uint32_t threshold,
                                      std::span<const std::uint64_t> probes);

enum class SubjectColumn : std::uint8_t {
  false_non_matches,
  false_matches_as_probe,
  false_matches_as_template
};
// At most `count` subjects with the most errors of `column` (at least one), the most first, ties
// in subject order.
std::vector<std::uint32_t> most_errors(std::span<const SubjectRow> rows, SubjectColumn column,
                                       std::size_t count);

}  // namespace qor4::eval
