/*
 * Counts for each subject the comparisons it takes part in and those decided wrongly at a
 * threshold, then ranks subjects by one kind of error. Comparisons are grouped by score code, so
 * accepting or rejecting is decided once for a whole group. The indices most_errors returns are
 * subject numbers, valid for the rows it was given.
 */
#include "eval/subject_table.h"

#include <algorithm>

namespace qor4::eval {

namespace {

std::uint64_t errors_of(const SubjectRow& row, SubjectColumn column) {
  switch (column) {
    case SubjectColumn::false_non_matches:
      return row.false_non_matches;
    case SubjectColumn::false_matches_as_probe:
      return row.false_matches_as_probe;
    case SubjectColumn::false_matches_as_template:
      return row.false_matches_as_template;
  }
  return 0;
}

}  // namespace

std::vector<SubjectRow> subject_table(const ScoredComparisons& data, std::uint32_t threshold,
                                      std::span<const std::uint64_t> probes) {
  std::vector<SubjectRow> rows(data.subjects);
  for (std::uint32_t s = 0; s < data.subjects; ++s) {
    // Read without a bounds check, so probes must have at least data.subjects entries.
    rows[s].probes = probes[s];
  }
  for (std::uint32_t code = 0; code < data.codes; ++code) {
    // With 5 codes and threshold 3, mated comparisons of codes 0 to 2 are false non-matches, and
    // non-mated ones of codes 3 and 4 are false matches.
    const bool accepted = code >= threshold;
    for (std::uint64_t i = data.mated_starts[code]; i < data.mated_starts[code + 1]; ++i) {
      SubjectRow& row = rows[data.mated_subjects[i]];
      ++row.mated;
      row.false_non_matches += accepted ? 0 : 1;
    }
    for (std::uint64_t i = data.non_mated_starts[code]; i < data.non_mated_starts[code + 1]; ++i) {
      const SubjectPair pair = data.non_mated_pairs[i];
      SubjectRow& probe = rows[pair.probe];
      SubjectRow& template_row = rows[pair.template_subject];
      // One non-mated comparison is counted in two places, once on the probe's side and once on
      // the template's.
      ++probe.non_mated_as_probe;
      ++template_row.non_mated_as_template;
      probe.false_matches_as_probe += accepted ? 1 : 0;
      template_row.false_matches_as_template += accepted ? 1 : 0;
    }
  }
  return rows;
}

std::vector<std::uint32_t> most_errors(std::span<const SubjectRow> rows, SubjectColumn column,
                                       std::size_t count) {
  std::vector<std::uint32_t> chosen;
  for (std::uint32_t s = 0; s < rows.size(); ++s) {
    if (errors_of(rows[s], column) > 0) {
      chosen.push_back(s);
    }
  }
  // Candidates start in subject order and a stable sort keeps it among equals: error counts 2, 0,
  // 5, 2 give subjects 2, 0, 3.
  std::stable_sort(chosen.begin(), chosen.end(), [&](std::uint32_t a, std::uint32_t b) {
    return errors_of(rows[a], column) > errors_of(rows[b], column);
  });
  // Without the minimum, a large count would pad the list with zeros, which read as subject 0.
  chosen.resize(std::min(chosen.size(), count));
  return chosen;
}

}  // namespace qor4::eval
