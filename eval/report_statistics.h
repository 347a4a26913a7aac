// What a report adds to its counts: the AUC, the subject bootstrap's intervals and the
// per-subject table at one operating point, from the table of scores and the counted comparisons.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/bootstrap.h"
#include "eval/counting.h"
#include "eval/exact_fraction.h"
#include "eval/intervals.h"
#include "eval/scored_comparisons.h"
#include "eval/subject_table.h"

namespace qor4::eval {

// The interval of k/n at `confidence`; none when n = 0.
std::optional<Interval> rate_interval(std::uint64_t k, std::uint64_t n, Confidence confidence);

// The AUC of the table's scores; none without both kinds.
std::optional<Fraction> auc_of(const ScoreTable& table);

// "1e-1" .. "1e-6" or "0.1" .. "0.000001": the exponent of a power of ten from 1e-1 to 1e-6.
std::optional<int> parse_fmr_target(std::string_view text);

// The score codes of the table's distinct scores (0 the lowest): code_of[millionths] for the
// dense scores, code_of[kDenseScores + number] for the sparse ones, numbered by
// `sparse_numbers`. Returns the number of codes.
std::uint32_t score_codes(const ScoreTable& table,
                          const std::map<ScoreKey, std::uint32_t>& sparse_numbers,
                          std::vector<std::uint32_t>& code_of);

// The operating point of the per-subject table.
struct AtFmr {
  int exponent = 3;
  std::optional<std::string> threshold;  // none: every comparison rejected
};

// A subject among the most errors of one kind, for the page.
struct SubjectErrors {
  std::string subject;
  std::uint64_t errors = 0;
  std::uint64_t comparisons = 0;  // of that kind, with the subject in that role
};
inline constexpr std::size_t kWorstSubjects = 10;
struct WorstSubjects {
  std::vector<SubjectErrors> false_non_matches;
  std::vector<SubjectErrors> false_matches_as_probe;
  std::vector<SubjectErrors> false_matches_as_template;
};
WorstSubjects worst_subjects(std::span<const SubjectRow> rows, std::span<const std::string> names);

inline constexpr std::string_view kSubjectTableHeader =
    "subject\tprobes\tmated\tfalse_non_matches\tnon_mated_as_probe\tfalse_matches_as_probe\t"
    "non_mated_as_template\tfalse_matches_as_template";
// The table as TSV: the header, then one row per subject, a name's control bytes escaped as in
// the summary (so that a TAB or LF cannot make columns or rows of its own).
std::string subject_table_tsv(std::span<const SubjectRow> rows, std::span<const std::string> names);

}  // namespace qor4::eval
