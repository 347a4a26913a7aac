#include "report_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "json_text.h"
#include "reasons.h"

namespace qor4::eval {

namespace {

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

std::string real(double value) {
  if (std::isnan(value)) {
    return "n/a";
  }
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

std::string fraction(std::uint64_t part, std::uint64_t whole) {
  return real(whole == 0 ? std::nan("") : static_cast<double>(part) / static_cast<double>(whole)) +
         " (" + number(part) + "/" + number(whole) + ")";
}

void rates_text(SummaryRows& out, const Rates& rates, std::string_view prefix) {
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
  } else {
    row(out, std::string(prefix) + "EER", "none (no mated or no non-mated comparison)");
  }
  for (const FnmrAtFmr& target : rates.fnmr_at_fmr) {
    std::string value = fraction(target.false_non_matches, rates.mated);
    value +=
        target.threshold.has_value() ? " at threshold " + *target.threshold : " (no threshold)";
    value += ", false matches " + number(target.false_matches) + "/" + number(rates.non_mated);
    if (!target.supported) {
      value += ", not supported";
    }
    row(out, std::string(prefix) + "FNMR at FMR <= 1e-" + std::to_string(target.exponent), value);
  }
}

// Fields of a JSON object, one a line after `indent`, each ending in a comma (more follow them);
// the keys are plain ASCII.
void add_fields(std::string& out, std::string_view indent,
                std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  for (const auto& [key, value] : fields) {
    out.append(indent).append("\"").append(key).append("\": ").append(value).append(",\n");
  }
}

std::string reasons_json(const std::map<std::string, std::uint64_t>& reasons) {
  std::string out = "{";
  for (const auto& [reason, count] : reasons) {
    out += (out.size() > 1 ? ", " : "") + json_text::quoted(reason) + ": " + number(count);
  }
  return out + "}";
}

std::string rates_json(const Rates& rates, std::string_view indent) {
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
           ", \"t2_false_matches\": " + number(eer.t2_false_matches) + "},\n";
  } else {
    out += in + "\"eer\": null,\n";
  }
  out += in + "\"fnmr_at_fmr\": [";
  for (const FnmrAtFmr& target : rates.fnmr_at_fmr) {
    out += std::string(target.exponent > 1 ? ",\n" : "\n") + in + "  {\"fmr\": 1e-" +
           std::to_string(target.exponent) + ", \"threshold\": " +
           (target.threshold.has_value() ? json_text::quoted(*target.threshold) : "null") +
           ", \"fnmr\": " + json_real(target.fnmr) +
           ", \"false_non_matches\": " + number(target.false_non_matches) +
           ", \"false_matches\": " + number(target.false_matches) +
           ", \"supported\": " + (target.supported ? "true" : "false") + "}";
  }
  out += "\n" + in + "]";
  return out;
}

}  // namespace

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
  rates_text(out, summary.rates, "");
  if (summary.generalized.has_value()) {
    const Generalized& g = *summary.generalized;
    row(out, "enrolments not run", number(g.enrolments_not_run) + " of " + number(g.enrolments));
    row(out, "failure to enrol",
        fraction(g.failed_to_enrol,
                 g.enrolments - g.enrolments_not_run - g.enrolments_outcome_unknown));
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
    rates_text(out, g.rates, "generalized ");
  }
  return out;
}

std::string summary_text(const Summary& summary) {
  constexpr std::size_t kNameWidth = 32;
  std::string out;
  for (const auto& [name, value] : summary_rows(summary)) {
    out += name;
    out.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
    out += value + "\n";
  }
  return out;
}

std::string summary_json(const Summary& summary) {
  const Tally& tally = summary.tally;
  std::string out = "{\n  \"logs\": [";
  for (std::size_t i = 0; i < summary.logs.size(); ++i) {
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
  out += rates_json(summary.rates, "  ") + ",\n";
  const Histogram& histogram = summary.histogram;
  out += R"(  "histogram": {"bin_width": 0.01, "below_0": {"mated": )" +
         number(histogram.below.mated) + R"(, "non_mated": )" + number(histogram.below.non_mated) +
         R"(}, "above_1": {"mated": )" + number(histogram.above.mated) +
         ", \"non_mated\": " + number(histogram.above.non_mated) + "}, \"bins\": [";
  for (int i = 0; i < kBins; ++i) {
    const Counts& bin = histogram.bins.at(static_cast<std::size_t>(i));
    out += std::string(i > 0 ? ", " : "") + "{\"low\": " + json_text::quoted(bin_edge(i)) +
           ", \"high\": " + json_text::quoted(bin_edge(i + 1)) +
           ", \"mated\": " + number(bin.mated) + ", \"non_mated\": " + number(bin.non_mated) + "}";
  }
  out += "]}";
  if (summary.generalized.has_value()) {
    const Generalized& g = *summary.generalized;
    out += ",\n  \"generalized\": {\n";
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
    out += rates_json(g.rates, "    ") + "\n  }";
  }
  out += "\n}\n";
  return out;
}

std::string histogram_tsv(const Histogram& histogram) {
  std::string out = "bin_low\tbin_high\tmated\tnon_mated\n";
  for (int i = 0; i < kBins; ++i) {
    const Counts& bin = histogram.bins.at(static_cast<std::size_t>(i));
    out += bin_edge(i) + "\t" + bin_edge(i + 1) + "\t" + number(bin.mated) + "\t" +
           number(bin.non_mated) + "\n";
  }
  return out;
}

}  // namespace qor4::eval
