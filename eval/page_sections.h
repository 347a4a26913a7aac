// The parts of the report's page: the figures an evaluator quotes first, the run block (what was
// evaluated) and folded tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/page.h"
#include "eval/report_summary.h"
#include "eval/run_record.h"

namespace qor4::eval {

// One figure quoted first: its name, its value, and its interval where the report has one.
struct HeadlineRow {
  std::string name;
  std::string value;
  std::string interval;  // empty: none
};
// The EER (with its FVC2000 interval), FNMR at FMR 1e-2, 1e-3 and 1e-4, failure to enrol and
// the counts.
std::vector<HeadlineRow> headline_rows(const Summary& summary);
std::string headline_html(const std::vector<HeadlineRow>& rows);

// What was evaluated, as a table.
std::string run_block_html(const RunRecord& record);

// `body` folded under `summary` (a details element).
std::string folded_html(std::string_view summary, std::string_view body);

}  // namespace qor4::eval
