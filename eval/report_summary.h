// What a report says: its summary as rows, as the printed table and as the JSON of --json, and
// the histogram as TSV.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eval/counting.h"
#include "eval/evaluation.h"
#include "eval/exact_fraction.h"
#include "eval/intervals.h"
#include "eval/report_statistics.h"
#include "eval/run_record.h"

namespace qor4::eval {

// The rates over every attempted comparison of a manifest (a matching that wrote no line counted
// as rejected) and what kept enrolments and matchings from a score.
struct Generalized {
  std::uint64_t enrolments = 0;          // manifest enrolment lines
  std::uint64_t enrolments_not_run = 0;  // no status
  std::uint64_t failed_to_enrol = 0;
  // Ended 3 or 8: with no log line, the outcome (and so whether a template was written) is not
  // known. Left out of the failure-to-enrol rate.
  std::uint64_t enrolments_outcome_unknown = 0;
  std::map<std::string, std::uint64_t> failure_to_enrol_reasons;
  std::uint64_t matchings = 0;
  std::uint64_t matchings_not_run = 0;
  std::uint64_t matchings_without_line = 0;
  std::map<std::string, std::uint64_t> matching_failure_reasons;
  std::uint64_t mated_without_score = 0;
  std::uint64_t non_mated_without_score = 0;
  std::uint64_t unattributed_without_line = 0;
  // Matchings, with a log line or without, against a template whose most recent enrolment is of
  // unknown outcome: unattributed.
  std::uint64_t unattributed_outcome_unknown = 0;
  Rates rates;
};

struct Summary {
  std::vector<std::string> logs;
  Tally tally;
  std::uint64_t distinct_scores = 0;
  Rates rates;
  Histogram histogram;
  std::optional<Generalized> generalized;
  Confidence confidence;  // of every interval
  std::optional<Fraction> auc;
  std::optional<BootstrapSummary> bootstrap;
  std::optional<AtFmr> at_fmr;  // with the per-subject table
  std::optional<WorstSubjects> worst_subjects;
  std::optional<RunRecord> run;  // what was evaluated (the JSON's "run", the page's run block)
};

// The summary as rows of a name and a value, as printed and as shown in the page.
using SummaryRows = std::vector<std::pair<std::string, std::string>>;
SummaryRows summary_rows(const Summary& summary);
// A confidence as a percentage: "95 %", "99.9 %".
std::string percent(Confidence confidence);
// The rows as the table printed on standard output.
std::string summary_text(const Summary& summary);
// The JSON document of --json.
std::string summary_json(const Summary& summary);
// The histogram as TSV: bin_low, bin_high, mated, non_mated.
std::string histogram_tsv(const Histogram& histogram);

}  // namespace qor4::eval
