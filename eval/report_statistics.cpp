/*
 * Derives the smaller results of a report: intervals of rates, the AUC, score codes, the subjects
 * with the most errors and their table as text. Work on the score table goes through
 * for_each_score, whose order decides which code a score gets. Subject rows and names are parallel
 * sequences joined by index, so there must be a name for each row.
 */
#include "eval/report_statistics.h"

#include "eval/auc.h"
#include "manifest/printable.h"

namespace qor4::eval {

std::optional<Interval> rate_interval(std::uint64_t k, std::uint64_t n, Confidence confidence) {
  if (n == 0) {
    return std::nullopt;
  }
  return clopper_pearson(k, n, confidence);
}

std::optional<Fraction> auc_of(const ScoreTable& table) {
  AucAccumulator auc;
  for_each_score(table, [&auc](const ScoreKey&, const Counts& counts) {
    auc.add_score(counts.mated, counts.non_mated);
  });
  return auc.finish();
}

std::optional<int> parse_fmr_target(std::string_view text) {
  constexpr std::array<std::string_view, kFmrTargets> kExponentForms = {"1e-1", "1e-2", "1e-3",
                                                                        "1e-4", "1e-5", "1e-6"};
  constexpr std::array<std::string_view, kFmrTargets> kDecimalForms = {
      "0.1", "0.01", "0.001", "0.0001", "0.00001", "0.000001"};
  for (std::size_t i = 0; i < kFmrTargets; ++i) {
    // The whole text must match, so "1e-03" and "0.10" are refused; "0.001" matches at index 2 and
    // gives 3.
    if (text == kExponentForms.at(i) || text == kDecimalForms.at(i)) {
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

std::uint32_t score_codes(const ScoreTable& table,
                          const std::map<ScoreKey, std::uint32_t>& sparse_numbers,
                          std::vector<std::uint32_t>& code_of) {
  // Slots that the walk does not visit keep 0, which is also the first code handed out, so code_of
  // may be read only for scores the table holds.
  code_of.assign(static_cast<std::size_t>(kDenseScores) + sparse_numbers.size(), 0);
  std::uint32_t code = 0;
  for_each_score(table, [&](const ScoreKey& key, const Counts&) {
    if (!key.big && key.millionths >= 0 && key.millionths < kDenseScores) {
      code_of[static_cast<std::size_t>(key.millionths)] = code;
    } else {
      // at() throws for an unknown key, so sparse_numbers must number each score of the table
      // outside the dense range.
      code_of[static_cast<std::size_t>(kDenseScores) + sparse_numbers.at(key)] = code;
    }
    ++code;
  });
  return code;
}

WorstSubjects worst_subjects(std::span<const SubjectRow> rows, std::span<const std::string> names) {
  WorstSubjects worst;
  // The column that ranks the subjects and the two functions that read the counts are passed
  // separately and must concern the same role, or the list would show counts other than those it
  // was ranked by.
  const auto list = [&](SubjectColumn column, auto errors, auto comparisons) {
    std::vector<SubjectErrors> chosen;
    for (const std::uint32_t s : most_errors(rows, column, kWorstSubjects)) {
      chosen.push_back(SubjectErrors{names[s], errors(rows[s]), comparisons(rows[s])});
    }
    return chosen;
  };
  worst.false_non_matches = list(
      SubjectColumn::false_non_matches, [](const SubjectRow& r) { return r.false_non_matches; },
      [](const SubjectRow& r) { return r.mated; });
  worst.false_matches_as_probe = list(
      SubjectColumn::false_matches_as_probe,
      [](const SubjectRow& r) { return r.false_matches_as_probe; },
      [](const SubjectRow& r) { return r.non_mated_as_probe; });
  worst.false_matches_as_template = list(
      SubjectColumn::false_matches_as_template,
      [](const SubjectRow& r) { return r.false_matches_as_template; },
      [](const SubjectRow& r) { return r.non_mated_as_template; });
  return worst;
}

std::string subject_table_tsv(std::span<const SubjectRow> rows,
                              std::span<const std::string> names) {
  std::string text(kSubjectTableHeader);
  text.push_back('\n');
  for (std::size_t s = 0; s < rows.size(); ++s) {
    const SubjectRow& row = rows[s];
    text.append(batch::printable(names[s]));
    // These values must stay in the order of the names in kSubjectTableHeader.
    for (const std::uint64_t value :
         {row.probes, row.mated, row.false_non_matches, row.non_mated_as_probe,
          row.false_matches_as_probe, row.non_mated_as_template, row.false_matches_as_template}) {
      text.push_back('\t');
      text.append(std::to_string(value));
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace qor4::eval
