/*
 * Tallies the verdicts of a run and writes the whole report, as one JSON document or as text lines
 * followed by a summary. The counts handed to the printers must come from count() over the same
 * reports, because the number not fixed is the difference between the two.
 */
#include "inspect/inspection_summary.h"

#include "json_text/json_text.h"

namespace qor4::inspect {

Counts count(const std::vector<FileReport>& reports) {
  Counts counts;
  for (const FileReport& report : reports) {
    // The names must match the keys Counts starts with: an unknown one would become a new entry,
    // which print_json() lists and print_text() does not.
    ++counts.verdicts[report.unreadable ? "unreadable" : verdict_name(report.found.verdict)];
    counts.fixed += report.fix.written ? 1U : 0U;
  }
  return counts;
}

void print_json(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out) {
  out << "{\"files\": [";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    out << (i == 0 ? "\n  " : ",\n  ") << json_object(reports[i]);
  }
  out << "\n], \"summary\": {\"files\": " << reports.size();
  for (const auto& [verdict, number] : counts.verdicts) {
    out << ", " << json_text::quoted(verdict) << ": " << number;
  }
  if (options.fix_dir) {
    // Unreadable files count as not fixed too: 5 reports with 3 copies written give 2.
    out << ", \"fixed\": " << counts.fixed << ", \"not_fixed\": " << reports.size() - counts.fixed;
  }
  out << "}}\n";
}

void print_text(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out) {
  for (const FileReport& report : reports) {
    out << text_line(report) << "\n";
  }
  // at() throws for a missing key; the zero entries in Counts let a verdict that never occurred
  // print as 0.
  out << "summary: " << reports.size() << (reports.size() == 1 ? " file" : " files") << ": "
      << counts.verdicts.at("as-meant") << " as-meant, " << counts.verdicts.at("misread")
      << " misread, " << counts.verdicts.at("refused") << " refused";
  if (counts.verdicts.at("unreadable") > 0) {
    out << ", " << counts.verdicts.at("unreadable") << " unreadable";
  }
  out << "\n";
  if (options.fix_dir) {
    out << "fixed: " << counts.fixed << " copies written to " << options.fix_dir->string() << ", "
        << reports.size() - counts.fixed << " not fixed\n";
  }
}

}  // namespace qor4::inspect
