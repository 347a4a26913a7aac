// The parts of the report's page: the style sheet (screen and print), the figures an evaluator
// quotes first, the DET figure with its axes as attributes, the run block and folded tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "det_figure.h"
#include "page.h"
#include "run_record.h"
#include "report_summary.h"

namespace qor4::eval {

// The page's style sheet: the plots side by side on a wide screen, a print style sheet.
std::string_view page_style();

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

// A DET figure: the picture, or why there is none, in a figure element that carries the axes'
// ends as data-fmr-axis and data-fnmr-axis in either case.
std::string det_figure_html(const Picture& picture, const DetAxes& axes, std::string_view what);
// Another figure (the histogram), or why there is none.
std::string figure_html(const Picture& picture, std::string_view what);

// What was evaluated, as a table.
std::string run_block_html(const RunRecord& record);

// `body` folded under `summary` (a details element).
std::string folded_html(std::string_view summary, std::string_view body);

}  // namespace qor4::eval
