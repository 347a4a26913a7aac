/*
 * Turns the summary and the run record into HTML fragments for the report's page. Headline figures
 * are first collected as rows of plain text and only then rendered, so escaping happens once, in
 * the rendering. The small formatters above them give rates, counts and intervals one look
 * throughout the headline.
 */
#include "eval/page_sections.h"

#include <array>
#include <cstdio>

#include "eval/report_statistics.h"
#include "manifest/printable.h"

namespace qor4::eval {

namespace {

// The same six significant digits as rate_cell, so a rate reads alike in the headline and in other
// tables.
std::string shown(double value) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

std::string count_of(std::uint64_t part, std::uint64_t whole) {
  return std::to_string(part) + "/" + std::to_string(whole);
}

std::string fraction(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? "none (0 of 0)"
                    : shown(static_cast<double>(part) / static_cast<double>(whole)) + " (" +
                          count_of(part, whole) + ")";
}

// A target that no threshold reaches still shows its fraction, followed by the reason there is no
// threshold to quote.
std::string fnmr_at(const FnmrAtFmr& point, std::uint64_t mated) {
  std::string value = fraction(point.false_non_matches, mated);
  if (point.threshold.has_value()) {
    value += " at threshold " + *point.threshold;
  } else {
    value += ", no threshold reaches it";
  }
  return value;
}

// The exact binomial interval of k/n at the report's confidence, as the summary gives it:
// "95 % [0.0421, 0.0612]"; "" without comparisons to count.
std::string interval_of(std::uint64_t k, std::uint64_t n, Confidence confidence) {
  const std::optional<Interval> interval = rate_interval(k, n, confidence);
  if (!interval.has_value()) {
    return "";
  }
  return percent(confidence) + " [" + shown(interval->low) + ", " + shown(interval->high) + "]";
}

}  // namespace

std::vector<HeadlineRow> headline_rows(const Summary& summary) {
  const Rates& rates = summary.rates;
  std::vector<HeadlineRow> rows;
  if (rates.eer.has_value()) {
    rows.push_back({"EER", shown(rates.eer->value),
                    "FVC2000 interval [" + shown(rates.eer->low) + ", " + shown(rates.eer->high) +
                        "] (the rates at t1 and t2, not a confidence interval)"});
  } else {
    // The row stays when there is no rate, so that its absence is explained where a reader looks
    // for it.
    rows.push_back({"EER", "none: no mated or no non-mated comparison", ""});
  }
  for (const FnmrAtFmr& point : rates.fnmr_at_fmr) {
    // Targets outside 1e-2 to 1e-4 are skipped here to keep the headline short.
    if (point.exponent >= 2 && point.exponent <= 4) {
      rows.push_back({"FNMR at FMR <= 1e-" + std::to_string(point.exponent),
                      fnmr_at(point, rates.mated) +
                          (point.supported ? std::string() : " (not supported: rule of three)"),
                      interval_of(point.false_non_matches, rates.mated, summary.confidence)});
    }
  }
  if (summary.generalized.has_value()) {
    const Generalized& g = *summary.generalized;
    // Enrolments with no known outcome leave the denominator: of 100, with 5 not run and 2
    // unknown, 93 remain. The counts are unsigned, so the two parts must not overlap or exceed the
    // total.
    const std::uint64_t known = g.enrolments - g.enrolments_not_run - g.enrolments_outcome_unknown;
    rows.push_back({"failure to enrol", fraction(g.failed_to_enrol, known),
                    interval_of(g.failed_to_enrol, known, summary.confidence)});
  } else {
    // Without the generalized rates the log lines are the base, and the value says so because it
    // may differ from the number of planned enrolments.
    rows.push_back({"failure to enrol",
                    fraction(summary.tally.enrolment_fail, summary.tally.enrolment_lines) +
                        " of the logs' enrolment lines",
                    interval_of(summary.tally.enrolment_fail, summary.tally.enrolment_lines,
                                summary.confidence)});
  }
  const Tally& tally = summary.tally;
  rows.push_back({"comparisons",
                  std::to_string(rates.mated) + " mated, " + std::to_string(rates.non_mated) +
                      " non-mated; of " + std::to_string(tally.matching_lines) +
                      " matching lines " + std::to_string(tally.unattributed) + " unattributed, " +
                      std::to_string(tally.self_excluded) + " self, " +
                      std::to_string(tally.no_score) + " without a score",
                  ""});
  return rows;
}

std::string headline_html(const std::vector<HeadlineRow>& rows) {
  std::string html = "<table class=\"headline\">\n";
  for (const HeadlineRow& row : rows) {
    // The interval's cell is written even when empty, to keep three columns in each row.
    html += "<tr><th>" + html_escape(row.name) + "</th><td>" + html_escape(row.value) +
            "</td><td>" + html_escape(row.interval) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// The words are joined by single spaces without quoting, so the command is for reading: an
// argument holding a space looks like two.
std::string run_block_html(const RunRecord& record) {
  std::string command;
  for (const std::string& word : record.command) {
    if (!command.empty()) {
      command.push_back(' ');
    }
    command += batch::printable(word);
  }
  std::string html = "<table class=\"run\">\n<tr><th>version</th><td>qor4 " +
                     html_escape(record.version) + "</td></tr>\n<tr><th>command</th><td><code>" +
                     html_escape(command) + "</code></td></tr>\n<tr><th>date (UTC)</th><td>" +
                     html_escape(record.date) + "</td></tr>\n<tr><th>subject rule</th><td>" +
                     html_escape(batch::printable(record.subject_rule)) + "</td></tr>\n";
  for (const auto& [option, value] : record.options) {
    html += "<tr><th>" + html_escape(option) + "</th><td>" + html_escape(batch::printable(value)) +
            "</td></tr>\n";
  }
  html +=
      "</table>\n<table class=\"inputs\">\n<tr><th>input</th><th>bytes</th><th>SHA-256</th></tr>\n";
  // A size is shown for regular files only. The digest goes in unescaped and must be plain text,
  // such as hex digits.
  for (const RunInput& input : record.inputs) {
    html += "<tr><td>" + html_escape(batch::printable(input.path)) + "</td><td>" +
            (input.regular ? std::to_string(input.size) : std::string("not a regular file")) +
            "</td><td class=\"digest\">" + input.sha256 + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// `body` must be finished HTML, while `summary` is plain text.
std::string folded_html(std::string_view summary, std::string_view body) {
  return "<details><summary>" + html_escape(summary) + "</summary>\n" + std::string(body) +
         "</details>\n";
}

}  // namespace qor4::eval
