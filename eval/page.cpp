#include "page.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base64.h"
#include "det_file.h"
#include "eval_io.h"
#include "printable.h"

namespace qor4::eval {

namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:60em}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .6em;"
    "text-align:left;vertical-align:top}img{max-width:100%}"
    ".no-picture{border:1px dashed #b00;padding:1em;color:#b00}"
    "th.reason{padding-left:2em;font-weight:normal}";

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One table of the subjects with the most errors of a kind.
std::string worst_table(std::string_view title, std::string_view errors, std::string_view of,
                        const std::vector<SubjectErrors>& subjects) {
  std::string html = "<h3>" + html_escape(title) + "</h3>\n";
  if (subjects.empty()) {
    return html + "<p>None.</p>\n";
  }
  html += "<table>\n<tr><th>subject</th><th>" + html_escape(errors) + "</th><th>" +
          html_escape(of) + "</th></tr>\n";
  for (const SubjectErrors& subject : subjects) {
    html += "<tr><td>" + html_escape(batch::printable(subject.subject)) + "</td><td>" +
            std::to_string(subject.errors) + "</td><td>" + std::to_string(subject.comparisons) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

// The subjects with the most false non-matches and false matches at the subject table's
// threshold.
std::string worst_subjects_html(const WorstSubjects& worst, const AtFmr& at) {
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

std::string page_head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         html_escape(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n";
}

// A data URL keeps the SVG's ids and text apart from the page's.
std::string figure(const Picture& picture, std::string_view what) {
  if (picture.drawn) {
    return "<figure><img alt=\"" + html_escape(what) + "\" src=\"data:image/svg+xml;base64," +
           base64(picture.svg) + "\"><figcaption>" + html_escape(what) + "</figcaption></figure>\n";
  }
  return "<p class=\"no-picture\">No picture of the " + html_escape(what) + ": " +
         html_escape(picture.why) + "</p>\n";
}

std::string rate_cell(double value) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

bool write_report_page(const ReportPage& page, const std::string& path, std::string& error) {
  const Summary& summary = *page.summary;
  Scratch scratch(path);
  Picture det;
  Picture histogram;
  if (!scratch.ok()) {
    det.why = "no scratch folder beside the page: " + std::string(std::strerror(errno));
    histogram.why = det.why;
  } else {
    std::string det_file = page.det_file;
    std::string ignored;
    if (det_file.empty()) {
      det_file = scratch.file("det.tsv");
      if (!write_det_file(*page.table, det_file, ignored)) {
        det.why = ignored;
      }
    }
    const std::string histogram_file = scratch.file("histogram.tsv");
    if (!write_file(histogram_file, histogram_tsv(summary.histogram), ignored)) {
      histogram.why = ignored;
    }
    const std::string label =
        !page.label.empty()
            ? page.label
            : (summary.logs.empty() ? std::string("report") : base_name(summary.logs[0]));
    if (det.why.empty()) {
      det = draw("det", {det_file, label}, scratch.path());
    }
    if (histogram.why.empty()) {
      histogram = draw("hist", {histogram_file}, scratch.path());
    }
  }
  std::string html = page_head("qor4_eval report");
  html += "<table>\n";
  for (const auto& [name, value] : summary_rows(summary)) {
    // A reason under its count (indented in the text) is indented on the page too.
    const bool reason = name.starts_with("  ");
    html += std::string(reason ? "<tr><th class=\"reason\">" : "<tr><th>") +
            html_escape(reason ? std::string_view(name).substr(2) : std::string_view(name)) +
            "</th><td>" + html_escape(value) + "</td></tr>\n";
  }
  html += "</table>\n";
  if (summary.worst_subjects.has_value()) {
    html += worst_subjects_html(*summary.worst_subjects, *summary.at_fmr);
  }
  html += "<h2>DET curve</h2>\n" + figure(det, "DET curve");
  html +=
      "<h2>Score distributions</h2>\n<p>100 bins of 0.01 over [0, 1], the last one holding "
      "1 too; below 0: " +
      std::to_string(summary.histogram.below.mated) + " mated, " +
      std::to_string(summary.histogram.below.non_mated) +
      " non-mated; above 1: " + std::to_string(summary.histogram.above.mated) + " mated, " +
      std::to_string(summary.histogram.above.non_mated) + " non-mated.</p>\n" +
      figure(histogram, "score distributions");
  html += "</body>\n</html>\n";
  return write_file(path, html, error);
}

}  // namespace qor4::eval
