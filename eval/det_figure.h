// What a DET figure shows besides its curves: the axes fitted to the comparisons, the marked
// operating points, the rule of three's limit and the histogram's thresholds, as the arguments
// of qor4_plot.py and as the attributes of the page's figure element.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eval/counting.h"

namespace qor4::eval {

// The rates at an axis' two ends; 0 < low <= 0.1, low < high <= 1.
struct AxisRange {
  double low = 0.1;
  double high = 1;
};
struct DetAxes {
  AxisRange fmr;
  AxisRange fnmr;
};

// What the axes of one curve must hold: its totals and its largest counts (the first DET row's
// false matches, the last row's false non-matches).
struct DetExtent {
  std::uint64_t mated = 0;
  std::uint64_t non_mated = 0;
  std::uint64_t largest_false_matches = 0;
  std::uint64_t largest_false_non_matches = 0;
};

// Each axis runs from the power of ten at or below the smallest rate above 0 that can occur
// (1/non_mated, 1/mated; 0.1 at most, 0.01 without comparisons of the kind) to the largest rate
// drawn (1 when a drawn rate is 1), and at least to 0.5; the lowest end and the highest of
// every curve.
DetAxes det_axes(std::span<const DetExtent> curves);

// "LOW HIGH", each the shortest decimal that reads back as the same double.
std::string axis_text(const AxisRange& range);
// The attributes of the page's DET figure: data-fmr-axis="LOW HIGH" data-fnmr-axis="LOW HIGH".
std::string axes_attributes(const DetAxes& axes);

// The extent of a table's DET rows (totals(table) as `sum`).
DetExtent det_extent(const ScoreTable& table, const Counts& sum);

// A point of the curve marked and labelled.
struct DetMark {
  double fmr = 0;
  double fnmr = 0;
  std::string text;
};
// The EER (on the line FMR = FNMR, with its FVC2000 interval and thresholds) and each
// FNMR-at-FMR point that has a threshold, at its FMR and FNMR.
std::vector<DetMark> det_marks(const Rates& rates);

// An interval of FNMR at an FMR, drawn as a bar: the subject bootstrap's at each FMR target.
struct DetBand {
  double fmr = 0;
  double low = 0;
  double high = 0;
};

// The arguments of `qor4_plot.py det` before its files: the axes, the marks, for each count of
// non-mated comparisons (one per curve) the rule of three's limit, FMR 3/non_mated, as a vertical
// line when it is below 1, and the bands whose FMR lies on the FMR axis; ends with "--".
std::vector<std::string> det_plot_options(const DetAxes& axes, std::span<const DetMark> marks,
                                          std::span<const std::uint64_t> non_mated_counts,
                                          std::span<const DetBand> bands = {});

// The arguments of `qor4_plot.py hist` before its file: a vertical line at each threshold of an
// FNMR-at-FMR point (targets sharing one threshold named together); ends with "--".
std::vector<std::string> histogram_plot_options(const Rates& rates);

}  // namespace qor4::eval
