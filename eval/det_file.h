// The DET file: the DET rows of a report as TSV (threshold, false_matches, non_mated,
// false_non_matches, mated), written by `report --det` and read back by `det`.
#pragma once

#include <string>
#include <string_view>

#include "eval/counting.h"
#include "eval/det_figure.h"

namespace qor4::eval {

inline constexpr std::string_view kDetHeader =
    "threshold\tfalse_matches\tnon_mated\tfalse_non_matches\tmated";

// The table's DET rows (for_each_det_row) written to `path`; false with `error` set when it
// cannot be.
bool write_det_file(const ScoreTable& table, const std::string& path, std::string& error);

// The rates read off a DET file's rows; false with `error` naming the line. The rows go in
// strictly increasing order of threshold, as the report writes them: the rates are read off in
// that order, so rows out of order or a threshold given twice would give wrong ones. `extent`:
// the totals and the largest counts of the rows, which the plot's axes must hold.
bool read_det_file(const std::string& path, Rates& rates, DetExtent& extent, std::string& error);

}  // namespace qor4::eval
