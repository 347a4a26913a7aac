// The statistics of the counted comparisons one by one: the compact arrays built from what the
// evaluation kept, then the subject bootstrap and the per-subject table over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "eval/bootstrap.h"
#include "eval/counting.h"
#include "eval/evaluation.h"
#include "eval/intervals.h"
#include "eval/report_statistics.h"

namespace qor4::eval {

struct StatisticsRequest {
  std::uint64_t bootstrap = 0;  // replicates; 0: none
  std::uint64_t seed = 0;
  Confidence confidence;
  unsigned threads = 1;
  bool subject_table = false;
  int at_fmr = 3;  // the exponent of the table's FMR target
};

struct ComparisonStatistics {
  std::optional<BootstrapSummary> bootstrap;
  std::optional<AtFmr> at_fmr;
  WorstSubjects worst;
  std::string subject_table;  // the TSV
};

// From an evaluation that kept its comparisons (keep_comparisons) and its rates; false with
// `error` when a replicate's weights do not fit.
bool comparison_statistics(Evaluation& evaluation, const Rates& rates,
                           const StatisticsRequest& request, ComparisonStatistics& out,
                           std::string& error);

}  // namespace qor4::eval
