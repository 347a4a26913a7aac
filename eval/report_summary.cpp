/*
 * Renders a Summary as rows of name and value, as aligned text made from those rows, and as JSON,
 * and a histogram as TSV. The JSON is built separately from the rows, so a figure meant for both
 * has to be added twice. Both take their intervals of rates from the counts and the summary's
 * confidence at the moment of writing, through the same helpers, which keeps them in agreement;
 * the text rounds to six significant digits, the JSON asks for 17. Optional sections are left out
 * when the summary does not hold them.
 */
#include "eval/report_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "json_text/json_text.h"
#include "manifest/printable.h"

namespace qor4::eval {

namespace {

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

std::string real(double value) {
  if (std::isnan(value)) {
    return "n/a";
  }
  // Six significant digits with sign, point and exponent take at most 13 characters, as in
  // -1.23457e-308, so the buffer never cuts the text and the returned length can be used as it is.
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

// A JSON number that reads back as the same double; null for NaN.
std::string json_real(double value) {
  return json_text::number(value, 17);
}

void row(SummaryRows& out, std::string name, std::string value) {
  out.emplace_back(std::move(name), std::move(value));
}

std::string interval_text(const std::optional<Interval>& interval) {
  return interval ? "[" + real(interval->low) + ", " + real(interval->high) + "]" : "none";
}

std::string interval_json(const std::optional<Interval>& interval) {
  return interval ? "[" + json_real(interval->low) + ", " + json_real(interval->high) + "]"
                  : "null";
}

// The target FMR 10^-exponent as a double.
double target_of(int exponent) {
  // Serves only for comparison with an upper bound. The targets that are printed are put together
  // as text from the exponent, so no rounding of this power shows in them.
  return std::pow(10.0, -exponent);
}

// The one-sided upper bound of the FMR of an FNMR-at-FMR point; none without non-mated.
std::optional<double> fmr_upper(const FnmrAtFmr& target, const Rates& rates,
                                Confidence confidence) {
  if (rates.non_mated == 0) {
    return std::nullopt;
  }
  return upper_bound(target.false_matches, rates.non_mated, confidence);
}

std::string fraction_json(const std::optional<FractionInterval>& interval) {
  if (!interval.has_value()) {
    return "null";
  }
  // The fractions are given twice: as numbers for plotting or comparing, and as quoted text, since
  // a JSON number cannot in general hold a fraction such as 1/3 exactly.
  return "{\"low\": " + json_real(value_of(interval->low)) +
         ", \"high\": " + json_real(value_of(interval->high)) +
         ", \"low_exact\": " + json_text::quoted(exact_text(interval->low)) +
         ", \"high_exact\": " + json_text::quoted(exact_text(interval->high)) + "}";
}

std::string fraction_text(const std::optional<FractionInterval>& interval) {
  return interval.has_value()
             ? "[" + real(value_of(interval->low)) + ", " + real(value_of(interval->high)) + "]"
             : "none (every replicate degenerate)";
}

std::string fraction(std::uint64_t part, std::uint64_t whole) {
  // An empty whole becomes NaN instead of a division by zero, and real() turns that into "n/a
  // (0/0)"; 1 of 8 gives "0.125 (1/8)".
  return real(whole == 0 ? std::nan("") : static_cast<double>(part) / static_cast<double>(whole)) +
         " (" + number(part) + "/" + number(whole) + ")";
}

// Used for the plain rates with an empty prefix and again for the generalized ones. The rows of
// intervals carry no prefix and only make sense directly below the row they belong to, so the
// order of the calls to row() matters.
void rates_text(SummaryRows& out, const Rates& rates, std::string_view prefix,
                Confidence confidence) {
  const std::string level = percent(confidence);
  row(out, std::string(prefix) + "mated", number(rates.mated));
  row(out, std::string(prefix) + "non-mated", number(rates.non_mated));
  if (rates.eer.has_value()) {
    const Eer& eer = *rates.eer;
    // The interval's ends are rates at t1 or t2: each threshold is given with its counts.
    const auto at = [&rates](const std::string& threshold, std::uint64_t false_non_matches,
                             std::uint64_t false_matches) {
      return threshold + " (FNMR " + number(false_non_matches) + "/" + number(rates.mated) +
             ", FMR " + number(false_matches) + "/" + number(rates.non_mated) + ")";
    };
    row(out, std::string(prefix) + "EER",
        real(eer.value) + " in [" + real(eer.low) + ", " + real(eer.high) + "], t1 " +
            at(eer.t1, eer.t1_false_non_matches, eer.t1_false_matches) + ", t2 " +
            at(eer.t2, eer.t2_false_non_matches, eer.t2_false_matches));
    // Each FNMR is taken over the mated comparisons and each FMR over the non-mated ones; a count
    // paired with the wrong total would still give a plausible interval.
    row(out, "  " + level + " intervals",
        "t1 FNMR " +
            interval_text(rate_interval(eer.t1_false_non_matches, rates.mated, confidence)) +
            ", FMR " +
            interval_text(rate_interval(eer.t1_false_matches, rates.non_mated, confidence)) +
            "; t2 FNMR " +
            interval_text(rate_interval(eer.t2_false_non_matches, rates.mated, confidence)) +
            ", FMR " +
            interval_text(rate_interval(eer.t2_false_matches, rates.non_mated, confidence)));
  } else {
    row(out, std::string(prefix) + "EER", "none (no mated or no non-mated comparison)");
  }
  for (const FnmrAtFmr& target : rates.fnmr_at_fmr) {
    // The rate is worked out from the same two counts that are printed behind it, and reads n/a
    // when there is no mated comparison.
    std::string value = fraction(target.false_non_matches, rates.mated);
    value +=
        target.threshold.has_value() ? " at threshold " + *target.threshold : " (no threshold)";
    value += ", false matches " + number(target.false_matches) + "/" + number(rates.non_mated);
    if (!target.supported) {
      value += ", not supported";
    }
    row(out, std::string(prefix) + "FNMR at FMR <= 1e-" + std::to_string(target.exponent), value);
    std::string bounds =
        "FNMR " + interval_text(rate_interval(target.false_non_matches, rates.mated, confidence)) +
        ", FMR " + interval_text(rate_interval(target.false_matches, rates.non_mated, confidence));
    // This verdict is separate from the "supported" flag above: it asks whether the upper bound,
    // not the observed rate, is within the target. For example, 0 false matches in 1000 at
    // confidence 0.95 have an exact one-sided bound of about 0.003, so a target of 1e-3 is not
    // demonstrated although the observed rate is 0. Without non-mated comparisons there is no
    // bound and the row says nothing of it.
    if (const std::optional<double> upper = fmr_upper(target, rates, confidence)) {
      bounds += "; FMR upper bound " + real(*upper) +
                (*upper <= target_of(target.exponent) ? ", target demonstrated"
                                                      : ", target not demonstrated");
    }
    row(out, "  " + level + " intervals", bounds);
  }
}

// Fields of a JSON object, one a line after `indent`, each ending in a comma (more follow them);
// the keys are plain ASCII.
void add_fields(std::string& out, std::string_view indent,
                std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // Values are inserted as they stand, so the caller passes finished JSON: a number, or an object
  // such as reasons_json returns.
  for (const auto& [key, value] : fields) {
    out.append(indent).append("\"").append(key).append("\": ").append(value).append(",\n");
  }
}

std::string reasons_json(const std::map<std::string, std::uint64_t>& reasons) {
  std::string out = "{";
  for (const auto& [reason, count] : reasons) {
    // The length exceeds 1 once an entry follows the opening brace, which puts a comma before each
    // entry but the first; an empty map gives {}. The map's order keeps the keys sorted.
    out += (out.size() > 1 ? ", " : "") + json_text::quoted(reason) + ": " + number(count);
  }
  return out + "}";
}

// Returns members of an object without its braces, and without a comma or newline at the end: the
// caller adds ",\n" when more members follow or closes the object itself.
std::string rates_json(const Rates& rates, std::string_view indent, Confidence confidence) {
  const std::string in(indent);
  std::string out;
  add_fields(out, in, {{"mated", number(rates.mated)}, {"non_mated", number(rates.non_mated)}});
  if (rates.eer.has_value()) {
    const Eer& eer = *rates.eer;
    out += in + R"("eer": {"low": )" + json_real(eer.low) + R"(, "high": )" + json_real(eer.high) +
           ", \"value\": " + json_real(eer.value) + ", \"t1\": " + json_text::quoted(eer.t1) +
           ", \"t2\": " + json_text::quoted(eer.t2) +
           ", \"t1_false_non_matches\": " + number(eer.t1_false_non_matches) +
           ", \"t1_false_matches\": " + number(eer.t1_false_matches) +
           ", \"t2_false_non_matches\": " + number(eer.t2_false_non_matches) +
           ", \"t2_false_matches\": " + number(eer.t2_false_matches) + ", \"t1_fmr_ci\": " +
           interval_json(rate_interval(eer.t1_false_matches, rates.non_mated, confidence)) +
           ", \"t1_fnmr_ci\": " +
           interval_json(rate_interval(eer.t1_false_non_matches, rates.mated, confidence)) +
           ", \"t2_fmr_ci\": " +
           interval_json(rate_interval(eer.t2_false_matches, rates.non_mated, confidence)) +
           ", \"t2_fnmr_ci\": " +
           interval_json(rate_interval(eer.t2_false_non_matches, rates.mated, confidence)) + "},\n";
  } else {
    // The key is written even when there is no EER, so a reader finds the same members in either
    // case.
    out += in + "\"eer\": null,\n";
  }
  out += in + "\"fnmr_at_fmr\": [";
  for (const FnmrAtFmr& target : rates.fnmr_at_fmr) {
    // The comma depends on the exponent, not on the position, so the list must begin with exponent
    // 1 and hold no other entry with it. The FMR is written as 1e-3, say, which is a valid JSON
    // number.
    out += std::string(target.exponent > 1 ? ",\n" : "\n") + in + "  {\"fmr\": 1e-" +
           std::to_string(target.exponent) + ", \"threshold\": " +
           (target.threshold.has_value() ? json_text::quoted(*target.threshold) : "null") +
           ", \"fnmr\": " + json_real(target.fnmr) +
           ", \"false_non_matches\": " + number(target.false_non_matches) +
           ", \"false_matches\": " + number(target.false_matches) +
           ", \"supported\": " + (target.supported ? "true" : "false") + ", \"fmr_ci\": " +
           interval_json(rate_interval(target.false_matches, rates.non_mated, confidence)) +
           ", \"fnmr_ci\": " +
           interval_json(rate_interval(target.false_non_matches, rates.mated, confidence));
    // Without non-mated comparisons the bound is null and the target counts as not demonstrated,
    // since nothing was observed that could show it.
    const std::optional<double> upper = fmr_upper(target, rates, confidence);
    out += ", \"fmr_upper\": " + (upper ? json_real(*upper) : std::string("null")) +
           ", \"fmr_demonstrated\": " +
           (upper && *upper <= target_of(target.exponent) ? "true" : "false") + "}";
  }
  out += "\n" + in + "]";
  return out;
}

}  // namespace

// Builds the rows in the order they are read. Names that begin with two spaces are details of the
// row above them, so a new row must not be put between the two.
SummaryRows summary_rows(const Summary& summary) {
  SummaryRows out;
  std::string logs;
  // A name's control bytes escaped, so that it cannot end its row and add rows of its own.
  for (const std::string& log : summary.logs) {
    logs += (logs.empty() ? "" : ", ") + batch::printable(log);
  }
  const Tally& tally = summary.tally;
  row(out, "logs", logs);
  row(out, "enrolment lines",
      number(tally.enrolment_lines) + " (FAIL " + number(tally.enrolment_fail) + ")");
  row(out, "matching lines",
      number(tally.matching_lines) + " (FAIL " + number(tally.matching_fail) + ")");
  row(out, "unattributed", number(tally.unattributed));
  row(out, "self comparisons", number(tally.self_excluded));
  row(out, "no score", number(tally.no_score));
  row(out, "distinct scores", number(summary.distinct_scores));
  rates_text(out, summary.rates, "", summary.confidence);
  row(out, "AUC",
      summary.auc ? real(value_of(*summary.auc)) + " (" + exact_text(*summary.auc) + ")"
                  : "none (no mated or no non-mated comparison)");
  if (summary.generalized.has_value()) {
    const Generalized& g = *summary.generalized;
    row(out, "enrolments not run", number(g.enrolments_not_run) + " of " + number(g.enrolments));
    // Failure to enrol is measured only over enrolments that ran and whose outcome is known: of
    // 100, with 5 not run and 3 unknown, 92 remain. The numbers are unsigned, so the two parts
    // together must not exceed the total. The rate and its interval share this denominator.
    const std::uint64_t enrolled_or_failed =
        g.enrolments - g.enrolments_not_run - g.enrolments_outcome_unknown;
    row(out, "failure to enrol",
        fraction(g.failed_to_enrol, enrolled_or_failed) + ", " + percent(summary.confidence) +
            " interval " +
            interval_text(
                rate_interval(g.failed_to_enrol, enrolled_or_failed, summary.confidence)));
    for (const auto& [reason, count] : g.failure_to_enrol_reasons) {
      row(out, "  " + reason, number(count));
    }
    row(out, "enrolment outcome unknown", number(g.enrolments_outcome_unknown));
    row(out, "matchings not run", number(g.matchings_not_run) + " of " + number(g.matchings));
    row(out, "matchings without line", number(g.matchings_without_line));
    for (const auto& [reason, count] : g.matching_failure_reasons) {
      row(out, "  " + reason, number(count));
    }
    row(out, "unattributed outcome unknown", number(g.unattributed_outcome_unknown));
    rates_text(out, g.rates, "generalized ", summary.confidence);
  }
  if (summary.bootstrap.has_value()) {
    const BootstrapSummary& b = *summary.bootstrap;
    const std::string level = percent(summary.confidence);
    row(out, "subject bootstrap",
        number(b.replicates) + " replicates of " + number(b.subjects) +
            (b.subjects == 1 ? " subject" : " subjects") + ", seed " + number(b.seed) + ", " +
            number(b.degenerate) + " degenerate");
    row(out, "  EER " + level, fraction_text(b.eer));
    for (const TargetIntervals& target : b.fnmr_at_fmr) {
      std::string value = fraction_text(target.fnmr);
      // The part about the fixed threshold is left out only when both of its intervals are empty;
      // if just one is, it is printed as none beside the other.
      if (target.fmr_at_threshold.has_value() || target.fnmr_at_threshold.has_value()) {
        value += "; at the threshold of the data FMR " + fraction_text(target.fmr_at_threshold) +
                 ", FNMR " + fraction_text(target.fnmr_at_threshold);
      }
      row(out, "  FNMR at FMR <= 1e-" + std::to_string(target.exponent) + " " + level, value);
    }
  }
  if (summary.at_fmr.has_value()) {
    row(out, "subject table at FMR <= 1e-" + std::to_string(summary.at_fmr->exponent),
        summary.at_fmr->threshold ? "threshold " + *summary.at_fmr->threshold
                                  : "no threshold (every comparison rejected)");
  }
  return out;
}

std::string percent(Confidence confidence) {
  std::string digits = std::to_string(confidence.millionths / 10000);
  // Adding 100000000 makes a number of nine digits whose last four are the remainder with its
  // leading zeros. For 990050 millionths the remainder 50 becomes 100000050, then "0050", and
  // without its final zeros "005", giving "99.005 %"; printed directly, the 50 would read as 99.5.
  // A confidence of 950000 loses all its decimals and gives "95 %".
  std::string decimals = std::to_string(100000000 + confidence.millionths % 10000).substr(5);
  while (!decimals.empty() && decimals.back() == '0') {
    decimals.pop_back();
  }
  return digits + (decimals.empty() ? "" : "." + decimals) + " %";
}

std::string summary_text(const Summary& summary) {
  constexpr std::size_t kNameWidth = 32;
  std::string out;
  for (const auto& [name, value] : summary_rows(summary)) {
    out += name;
    // The width is compared before subtracting because the sizes are unsigned and a longer name
    // would wrap round to a huge count. Such a name gets one space, so it never runs into its
    // value. The longest fixed-width case, "generalized FNMR at FMR <= 1e-1", has 31 characters
    // and still fits the column.
    out.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
    out += value + "\n";
  }
  return out;
}

// The members up to the histogram are always written and end in a comma. Those after it are
// optional and each brings its own comma in front, so the object stays valid whichever of them are
// present.
std::string summary_json(const Summary& summary) {
  const Tally& tally = summary.tally;
  std::string out = "{\n  \"logs\": [";
  for (std::size_t i = 0; i < summary.logs.size(); ++i) {
    // Log names are escaped by the JSON quoting here, not by the escaping the rows use, so a
    // reader of the JSON gets the name back by ordinary decoding.
    out += (i > 0 ? ", " : "") + json_text::quoted(summary.logs[i]);
  }
  out += "],\n";
  add_fields(out, "  ",
             {{"enrolment_lines", number(tally.enrolment_lines)},
              {"enrolment_fail", number(tally.enrolment_fail)},
              {"matching_lines", number(tally.matching_lines)},
              {"matching_fail", number(tally.matching_fail)},
              {"self_excluded", number(tally.self_excluded)},
              {"unattributed", number(tally.unattributed)},
              {"no_score", number(tally.no_score)},
              {"distinct_scores", number(summary.distinct_scores)}});
  // rates_json ends without a comma, which is added here because the confidence follows.
  out += rates_json(summary.rates, "  ", summary.confidence) + ",\n";
  out += "  \"confidence\": " + json_real(value_of(summary.confidence)) + ",\n";
  out += "  \"auc\": " +
         (summary.auc ? "{\"value\": " + json_real(value_of(*summary.auc)) +
                            ", \"exact\": " + json_text::quoted(exact_text(*summary.auc)) + "}"
                      : std::string("null")) +
         ",\n";
  const Histogram& histogram = summary.histogram;
  // The bin width is written out as text and not derived, so it has to be changed together with
  // kBins and bin_edge. Scores below 0 and above 1 are counted apart, outside the list of bins.
  out += R"(  "histogram": {"bin_width": 0.01, "below_0": {"mated": )" +
         number(histogram.below.mated) + R"(, "non_mated": )" + number(histogram.below.non_mated) +
         R"(}, "above_1": {"mated": )" + number(histogram.above.mated) +
         ", \"non_mated\": " + number(histogram.above.non_mated) + "}, \"bins\": [";
  for (int i = 0; i < kBins; ++i) {
    const Counts& bin = histogram.bins.at(static_cast<std::size_t>(i));
    // Making the separator a std::string is what lets the literal after it be appended; two
    // literals cannot be added. The edges are quoted and so stay the text that bin_edge gives.
    out += std::string(i > 0 ? ", " : "") + "{\"low\": " + json_text::quoted(bin_edge(i)) +
           ", \"high\": " + json_text::quoted(bin_edge(i + 1)) +
           ", \"mated\": " + number(bin.mated) + ", \"non_mated\": " + number(bin.non_mated) + "}";
  }
  out += "]}";
  if (summary.generalized.has_value()) {
    const Generalized& g = *summary.generalized;
    out += ",\n  \"generalized\": {\n";
    // The counts of comparisons without a score, mated and non-mated, appear only here and not in
    // the rows.
    add_fields(out, "    ",
               {{"enrolments", number(g.enrolments)},
                {"enrolments_not_run", number(g.enrolments_not_run)},
                {"failed_to_enrol", number(g.failed_to_enrol)},
                {"failure_to_enrol_reasons", reasons_json(g.failure_to_enrol_reasons)},
                {"enrolments_outcome_unknown", number(g.enrolments_outcome_unknown)},
                {"matchings", number(g.matchings)},
                {"matchings_not_run", number(g.matchings_not_run)},
                {"matchings_without_line", number(g.matchings_without_line)},
                {"matching_failure_reasons", reasons_json(g.matching_failure_reasons)},
                {"mated_without_score", number(g.mated_without_score)},
                {"non_mated_without_score", number(g.non_mated_without_score)},
                {"unattributed_outcome_unknown", number(g.unattributed_outcome_unknown)}});
    // The same denominator as in summary_rows; a change to one must be made to the other, or the
    // text and the JSON would give different intervals.
    const std::uint64_t enrolled_or_failed =
        g.enrolments - g.enrolments_not_run - g.enrolments_outcome_unknown;
    out += "    \"failure_to_enrol_ci\": " +
           interval_json(rate_interval(g.failed_to_enrol, enrolled_or_failed, summary.confidence)) +
           ",\n";
    // These rates are nested in "generalized", so their keys can repeat those of the outer object;
    // the deeper indent and the closing brace belong to that nesting.
    out += rates_json(g.rates, "    ", summary.confidence) + "\n  }";
  }
  if (summary.at_fmr.has_value()) {
    out += ",\n  \"at_fmr\": {\"fmr\": 1e-" + std::to_string(summary.at_fmr->exponent) +
           ", \"threshold\": " +
           (summary.at_fmr->threshold ? json_text::quoted(*summary.at_fmr->threshold)
                                      : std::string("null")) +
           "}";
  }
  if (summary.bootstrap.has_value()) {
    const BootstrapSummary& b = *summary.bootstrap;
    out += ",\n  \"bootstrap\": {\"replicates\": " + number(b.replicates) +
           ", \"seed\": " + number(b.seed) + ", \"subjects\": " + number(b.subjects) +
           ", \"degenerate\": " + number(b.degenerate) + ",\n    \"eer\": " + fraction_json(b.eer) +
           ",\n    \"fnmr_at_fmr\": [";
    for (const TargetIntervals& target : b.fnmr_at_fmr) {
      // As in rates_json, the comma relies on the first target having exponent 1. An interval that
      // is missing is written as null, so each entry has the same keys.
      out += std::string(target.exponent > 1 ? "," : "") + "\n      {\"fmr\": 1e-" +
             std::to_string(target.exponent) + ", \"fnmr\": " + fraction_json(target.fnmr) +
             ", \"fmr_at_threshold\": " + fraction_json(target.fmr_at_threshold) +
             ", \"fnmr_at_threshold\": " + fraction_json(target.fnmr_at_threshold) + "}";
    }
    out += "\n    ]}";
  }
  if (summary.run.has_value()) {
    // The text from run_json is inserted unquoted as the member's value, so it must itself be
    // complete JSON.
    out += ",\n  \"run\": " + run_json(*summary.run);
  }
  out += "\n}\n";
  return out;
}

// Only the bins between 0 and 1 get rows. The counts below 0 and above 1 are left to the JSON, so
// the columns here can add up to less than the number of scored comparisons.
std::string histogram_tsv(const Histogram& histogram) {
  std::string out = "bin_low\tbin_high\tmated\tnon_mated\n";
  for (int i = 0; i < kBins; ++i) {
    const Counts& bin = histogram.bins.at(static_cast<std::size_t>(i));
    // The upper edge of one row is the lower edge of the next, as both come from bin_edge, which
    // is asked for kBins + 1 edges in all.
    out += bin_edge(i) + "\t" + bin_edge(i + 1) + "\t" + number(bin.mated) + "\t" +
           number(bin.non_mated) + "\n";
  }
  return out;
}

}  // namespace qor4::eval
