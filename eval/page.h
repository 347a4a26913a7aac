// The HTML page of a report or of several DET files, its pictures drawn by qor4_plot.py.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report_summary.h"

namespace qor4::eval {

// Text for an HTML element or attribute value: & < > " ' escaped.
std::string html_escape(std::string_view text);

// A picture drawn by the plotting script, or why there is none.
struct Picture {
  bool drawn = false;
  std::string svg;
  std::string why;
};
// Runs /usr/bin/python3 PLOT_SCRIPT KIND OUT.svg ARGUMENTS... as an argument vector, with
// OUT.svg in `scratch`. The script is QOR4_PLOT_SCRIPT when set, else qor4_plot.py beside this
// executable, else ../share/qor4/qor4_plot.py from its folder.
Picture draw(std::string_view kind, const std::vector<std::string>& arguments,
             const std::string& scratch);

struct ReportPage {
  const Summary* summary = nullptr;
  const ScoreTable* table = nullptr;
  std::string det_file;  // the DET rows already written, else written to a scratch file
  std::string label;     // the curve's name; empty: the first log's
};
// Writes the page; false with `error` set when a file cannot be written.
bool write_report_page(const ReportPage& page, const std::string& path, std::string& error);

// qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv ...]
int run_det(std::span<const char* const> arguments);

}  // namespace qor4::eval
