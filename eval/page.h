// The HTML of the pages: a report's page, and the parts the page of several DET files shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eval/plotter.h"
#include "eval/report_summary.h"

namespace qor4::eval {

// Text for an HTML element or attribute value: & < > " ' escaped.
std::string html_escape(std::string_view text);

struct ReportPage {
  const Summary* summary = nullptr;
  const ScoreTable* table = nullptr;
  std::string det_file;  // the DET rows already written, else written to a scratch file
  std::string label;     // the curve's name; empty: the first log's
};
// Writes the page; false with `error` set when a file cannot be written.
bool write_report_page(const ReportPage& page, const std::string& path, std::string& error);

// The page's opening, up to its <h1> of `title`.
std::string page_head(std::string_view title);
// A figure element holding a picture as an image of the page itself, or a note of why there is
// none; `attributes` (already escaped) go into its start tag.
std::string figure(const Picture& picture, std::string_view what, std::string_view attributes = {});
// A rate as the page's tables show it (%.6g).
std::string rate_cell(double value);

}  // namespace qor4::eval
