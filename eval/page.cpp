/*
 * Builds the report's page as one HTML string and writes it in one go. The table's extent sets the
 * DET axes, the two plots are drawn from data files in a scratch folder, and the page then gathers
 * headline, plots, run block and folded tables in reading order. A plot that fails becomes a note
 * in its place, so only the last write decides the result. The pictures are embedded, which lets
 * the page be moved as a single file.
 */
#include "eval/page.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "eval/base64.h"
#include "eval/det_figure.h"
#include "eval/det_file.h"
#include "eval/eval_io.h"
#include "eval/page_sections.h"
#include "manifest/printable.h"

namespace qor4::eval {

namespace {

// The subject bootstrap's interval of FNMR at each FMR target (its threshold re-chosen in every
// replicate), at the target's FMR; none without --bootstrap.
std::vector<DetBand> bootstrap_bands(const Summary& summary) {
  std::vector<DetBand> bands;
  if (!summary.bootstrap.has_value()) {
    return bands;
  }
  for (const TargetIntervals& target : summary.bootstrap->fnmr_at_fmr) {
    // A target without an interval gets no band. For one with exponent 3, the band stands at FMR
    // 10^-3 = 0.001.
    if (target.fnmr.has_value()) {
      bands.push_back({.fmr = std::pow(10.0, -target.exponent),
                       .low = value_of(target.fnmr->low),
                       .high = value_of(target.fnmr->high)});
    }
  }
  return bands;
}

// The plots side by side on a wide screen, one under the other when narrow or printed; folded
// tables shown open in print.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:90em}"
    "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #bbb;"
    "padding:.2em .6em;text-align:left;vertical-align:top}"
    "table.headline th,table.headline td{font-size:1.1em}"
    "img{max-width:100%}figure{margin:0}"
    ".plots{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}"
    ".plots figure{flex:1 1 36em;min-width:0}"
    ".no-picture{border:1px dashed #b00;padding:1em;color:#b00}"
    "th.reason{padding-left:2em;font-weight:normal}"
    "details{margin:1em 0}summary{cursor:pointer;font-weight:bold}"
    "td.digest{font-family:monospace;word-break:break-all}"
    "@media print{body{margin:0;max-width:none;font-size:10pt}"
    ".plots{display:block}.plots figure{break-inside:avoid;margin-bottom:1em}"
    "img{max-width:17cm}summary{list-style:none}tr{break-inside:avoid}}";

// Gives "a.log" for "runs/a.log"; a path without a slash is returned whole, and one ending in a
// slash gives an empty name.
std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// One pass over the bytes, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b". Text that is already escaped must not be passed in, or its entities would show as
// text. Other bytes are copied unchanged, which keeps UTF-8 sequences whole.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The body is left open, so the caller has to append the closing body and html tags. The title is
// escaped here and must come in as plain text; the style goes in as it is, because a style element
// does not decode entities.
std::string page_head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         html_escape(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n";
}

// A data URL keeps the SVG's ids and text apart from the page's.
std::string figure(const Picture& picture, std::string_view what, std::string_view attributes) {
  std::string html =
      attributes.empty() ? std::string("<figure>") : "<figure " + std::string(attributes) + ">";
  // Both outcomes give a complete figure element, so the layout around it holds whether or not
  // there is a picture.
  if (picture.drawn) {
    html += "<img alt=\"" + html_escape(what) + "\" src=\"data:image/svg+xml;base64," +
            base64(picture.svg) + "\"><figcaption>" + html_escape(what) + "</figcaption>";
  } else {
    html += "<p class=\"no-picture\">No picture of the " + html_escape(what) + ": " +
            html_escape(picture.why) + "</p>";
  }
  return html + "</figure>\n";
}

// Six significant digits: 0.0123456789 becomes 0.0123457, and 0.0000001 becomes 1e-07. The longest
// such text, as in -1.23457e-308, has 13 characters, so the buffer holds it and the returned
// length stays inside it.
std::string rate_cell(double value) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

namespace {

// The report's two pictures, drawn from files in a scratch folder beside the page.
struct ReportPictures {
  Picture det;
  Picture histogram;
};

// The `why` of a picture doubles as its state on the way: while it is empty the picture may still
// be drawn, and a failed preparation fills it and skips the plotter. The two pictures fail
// independently, except that both need the scratch folder.
ReportPictures draw_report_pictures(const ReportPage& page, const DetAxes& axes,
                                    const std::string& path) {
  const Summary& summary = *page.summary;
  ReportPictures pictures;
  // Declared before the drawing and kept to the end of the function, since the plotter is given
  // files and a working path inside it.
  Scratch scratch(path);
  if (!scratch.ok()) {
    pictures.det.why = "no scratch folder beside the page: " + std::string(std::strerror(errno));
    pictures.histogram.why = pictures.det.why;
    return pictures;
  }
  std::string det_file = page.det_file;
  std::string ignored;
  // Rows the caller has already written are reused; otherwise the table is written to the scratch
  // folder first.
  if (det_file.empty()) {
    det_file = scratch.file("det.tsv");
    if (!write_det_file(*page.table, det_file, ignored)) {
      // Despite its name, this text is what the page shows in place of the picture.
      pictures.det.why = ignored;
    }
  }
  const std::string histogram_file = scratch.file("histogram.tsv");
  if (!write_file(histogram_file, histogram_tsv(summary.histogram), ignored)) {
    pictures.histogram.why = ignored;
  }
  // The caller's label wins, then the first log's file name without its folders, then the word
  // "report" when there are no logs.
  const std::string label =
      !page.label.empty()
          ? page.label
          : (summary.logs.empty() ? std::string("report") : base_name(summary.logs[0]));
  if (pictures.det.why.empty()) {
    const std::vector<DetMark> marks = det_marks(summary.rates);
    // A named variable because the span below points at it: one count for the one curve.
    const std::uint64_t non_mated = summary.rates.non_mated;
    std::vector<std::string> arguments = det_plot_options(
        axes, marks, std::span<const std::uint64_t>(&non_mated, 1), bootstrap_bands(summary));
    // The file and its label follow the options, as a pair for the single curve.
    arguments.insert(arguments.end(), {det_file, label});
    pictures.det = draw("det", arguments, scratch.path());
  }
  if (pictures.histogram.why.empty()) {
    std::vector<std::string> arguments = histogram_plot_options(summary.rates);
    arguments.push_back(histogram_file);
    pictures.histogram = draw("hist", arguments, scratch.path());
  }
  return pictures;
}

std::string summary_table(const Summary& summary) {
  std::string html = "<table>\n";
  for (const auto& [name, value] : summary_rows(summary)) {
    // A reason under its count (indented in the text) is indented on the page too.
    const bool reason = name.starts_with("  ");
    html += std::string(reason ? "<tr><th class=\"reason\">" : "<tr><th>") +
            html_escape(reason ? std::string_view(name).substr(2) : std::string_view(name)) +
            "</th><td>" + html_escape(value) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// One table of the subjects with the most errors of a kind.
std::string worst_table(std::string_view title, std::string_view errors, std::string_view of,
                        const std::vector<SubjectErrors>& subjects) {
  std::string html = "<h3>" + html_escape(title) + "</h3>\n";
  // An empty list says so in words, so that it is not taken for a table that failed to fill.
  if (subjects.empty()) {
    return html + "<p>None.</p>\n";
  }
  html += "<table>\n<tr><th>subject</th><th>" + html_escape(errors) + "</th><th>" +
          html_escape(of) + "</th></tr>\n";
  for (const SubjectErrors& subject : subjects) {
    // Subject names are made printable first and escaped second, so whatever the first step writes
    // is also fit for HTML.
    html += "<tr><td>" + html_escape(batch::printable(subject.subject)) + "</td><td>" +
            std::to_string(subject.errors) + "</td><td>" + std::to_string(subject.comparisons) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

// The subjects with the most false non-matches and false matches at the subject table's
// threshold.
std::string worst_subjects_html(const WorstSubjects& worst, const AtFmr& at) {
  // Without a threshold the text says that every comparison is rejected, which is the condition
  // under which the counts below must be read.
  std::string html = "<h2>Subjects with the most errors</h2>\n<p>At FMR &lt;= 1e-" +
                     std::to_string(at.exponent) + ", " +
                     (at.threshold ? "threshold " + html_escape(*at.threshold)
                                   : std::string("no threshold: every comparison rejected")) +
                     "; the " + std::to_string(kWorstSubjects) + " with the most of each.</p>\n";
  html += worst_table("False non-matches", "false non-matches", "mated", worst.false_non_matches);
  html += worst_table("False matches as probe", "false matches", "non-mated as probe",
                      worst.false_matches_as_probe);
  html += worst_table("False matches as template", "false matches", "non-mated as template",
                      worst.false_matches_as_template);
  return html;
}

}  // namespace

// Both `summary` and `table` must point to live objects: they are dereferenced at once and used
// until the page is written.
bool write_report_page(const ReportPage& page, const std::string& path, std::string& error) {
  const Summary& summary = *page.summary;
  const DetExtent extent = det_extent(*page.table, totals(*page.table));
  // The same axes go to the plotter and into the figure's attributes, so what the element states
  // about its scale agrees with the drawn curve.
  const DetAxes axes = det_axes(std::span<const DetExtent>(&extent, 1));
  const ReportPictures pictures = draw_report_pictures(page, axes, path);
  // What an evaluator quotes first, then the plots side by side, what was evaluated, and the
  // long tables folded.
  std::string html = page_head("qor4_eval report");
  html += headline_html(headline_rows(summary));
  html += "<div class=\"plots\">\n" + figure(pictures.det, "DET curve", axes_attributes(axes)) +
          figure(pictures.histogram, "score distributions") + "</div>\n";
  // Scores outside [0, 1] fall in none of the bins, so their counts are given in words. A score of
  // exactly 1 would open a bin of its own and is counted in the last one.
  html +=
      "<p>Score distributions: 100 bins of 0.01 over [0, 1], the last one holding 1 too; "
      "below 0: " +
      std::to_string(summary.histogram.below.mated) + " mated, " +
      std::to_string(summary.histogram.below.non_mated) +
      " non-mated; above 1: " + std::to_string(summary.histogram.above.mated) + " mated, " +
      std::to_string(summary.histogram.above.non_mated) + " non-mated.</p>\n";
  if (summary.run.has_value()) {
    html += "<h2>What was evaluated</h2>\n" + run_block_html(*summary.run);
  }
  // The summary table is already HTML and goes in as the body; the title before it is plain text
  // and gets escaped.
  html += folded_html(
      "Every figure of the summary: each FMR target, the generalized rates, "
      "the reasons",
      summary_table(summary));
  // The tables need `at_fmr` for their heading, so whoever fills `worst_subjects` must fill that
  // as well.
  if (summary.worst_subjects.has_value()) {
    html += folded_html("The subjects with the most errors",
                        worst_subjects_html(*summary.worst_subjects, *summary.at_fmr));
  }
  html += "</body>\n</html>\n";
  return write_file(path, html, error);
}

}  // namespace qor4::eval
