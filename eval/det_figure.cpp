/*
 * Turns counts and rates into what is drawn around the curves: axis ranges, marked points,
 * vertical lines and bars, handed on as plotter arguments. The extents of the curves are merged by
 * det_axes into one pair of axes, and det_plot_options and axes_attributes print these through the
 * same function, so the picture and the page state identical numbers. Numbers the plotter takes as
 * values are written as the shortest exact text, those inside labels with six significant digits.
 */
#include "eval/det_figure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace qor4::eval {

namespace {

// 10^-exponent as the double that "1e-N" reads as.
double power_of_ten_below_one(int exponent) {
  // Reading the text gives the double nearest to the decimal, which repeated division by ten can
  // miss in the last bit; shortest then prints a plain power of ten. The text has no decimal
  // point, so the locale does not matter.
  const std::string text = "1e-" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

// The power of ten at or below 1/n, at most 0.1: 10^-k for the smallest k >= 1 with 10^k >= n,
// k the number of decimal digits of n - 1.
double lowest_rate_of(std::uint64_t n) {
  // Without this case n - 1 would wrap round to the largest 64-bit number.
  if (n == 0) {
    return power_of_ten_below_one(2);
  }
  // For n = 1000, n - 1 = 999 has three digits and the result is 1e-3, exactly 1/n; n = 1001 gives
  // four digits and 1e-4. For n = 1 the loop does not run, and the exponent is raised to 1.
  int exponent = 0;
  for (std::uint64_t rest = n - 1; rest != 0; rest /= 10) {
    ++exponent;
  }
  return power_of_ten_below_one(std::max(exponent, 1));
}

// An empty whole gives 0 instead of 0/0, so an axis without comparisons of its kind keeps its
// starting upper end.
double rate(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// The 32 characters hold the shortest text of every double, so the "0" is only a fallback.
std::string shortest(double value) {
  std::array<char, 32> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? std::string(text.data(), end) : std::string("0");
}

// A rate as the page and the summary show it: six significant digits.
std::string shown(double value) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

std::string target_text(int exponent) {
  return exponent == 1 ? std::string("0.1") : "1e-" + std::to_string(exponent);
}

}  // namespace

// The upper ends start at 0.5 and are only raised. One curve with 5000 non-mated and 200 mated
// comparisons gets lower ends of 1e-4 and 1e-3. Without curves both axes run from 0.1 to 0.5.
DetAxes det_axes(std::span<const DetExtent> curves) {
  constexpr double kLeastHigh = 0.5;
  DetAxes axes{.fmr = {.low = 0.1, .high = kLeastHigh}, .fnmr = {.low = 0.1, .high = kLeastHigh}};
  bool first = true;
  for (const DetExtent& curve : curves) {
    const double fmr_low = lowest_rate_of(curve.non_mated);
    const double fnmr_low = lowest_rate_of(curve.mated);
    axes.fmr.low = first ? fmr_low : std::min(axes.fmr.low, fmr_low);
    axes.fnmr.low = first ? fnmr_low : std::min(axes.fnmr.low, fnmr_low);
    first = false;
    axes.fmr.high = std::max(axes.fmr.high, rate(curve.largest_false_matches, curve.non_mated));
    axes.fnmr.high = std::max(axes.fnmr.high, rate(curve.largest_false_non_matches, curve.mated));
  }
  return axes;
}

std::string axis_text(const AxisRange& range) {
  return shortest(range.low) + " " + shortest(range.high);
}

std::string axes_attributes(const DetAxes& axes) {
  return "data-fmr-axis=\"" + axis_text(axes.fmr) + "\" data-fnmr-axis=\"" + axis_text(axes.fnmr) +
         "\"";
}

// As the threshold rises, false matches only fall and false non-matches only grow, so the first
// row holds the largest of the one and the last row the largest of the other. An empty table
// leaves both at 0.
DetExtent det_extent(const ScoreTable& table, const Counts& sum) {
  DetExtent extent{.mated = sum.mated, .non_mated = sum.non_mated};
  bool first = true;
  for_each_det_row(table, sum, [&](const DetRow& row) {
    if (first) {
      extent.largest_false_matches = row.false_matches;
      first = false;
    }
    extent.largest_false_non_matches = row.false_non_matches;
  });
  return extent;
}

std::vector<DetMark> det_marks(const Rates& rates) {
  std::vector<DetMark> marks;
  if (rates.eer.has_value()) {
    const Eer& eer = *rates.eer;
    const std::string thresholds =
        eer.t1 == eer.t2 ? "t " + eer.t1 : "t " + eer.t1 + " to " + eer.t2;
    marks.push_back({.fmr = eer.value,
                     .fnmr = eer.value,
                     .text = "EER " + shown(eer.value) + " (FVC2000 interval [" + shown(eer.low) +
                             ", " + shown(eer.high) + "], " + thresholds + ")"});
  }
  // With one kind missing, rate would return 0 for lack of a denominator and a point would claim
  // an error rate nobody measured.
  if (rates.mated == 0 || rates.non_mated == 0) {
    return marks;
  }
  for (const FnmrAtFmr& point : rates.fnmr_at_fmr) {
    if (!point.threshold.has_value()) {
      continue;
    }
    // The point sits at the FMR reached, not at the target: 4 false matches in 5000 are marked at
    // 0.0008 for the target 1e-3.
    const double fmr = rate(point.false_matches, rates.non_mated);
    marks.push_back({.fmr = fmr,
                     .fnmr = point.fnmr,
                     .text = "FNMR " + shown(point.fnmr) +
                             " at FMR <= " + target_text(point.exponent) + " (FMR " + shown(fmr) +
                             ", t " + *point.threshold + ")"});
  }
  return marks;
}

std::vector<std::string> det_plot_options(const DetAxes& axes, std::span<const DetMark> marks,
                                          std::span<const std::uint64_t> non_mated_counts,
                                          std::span<const DetBand> bands) {
  std::vector<std::string> options = {
      "--fmr-axis",  shortest(axes.fmr.low),  shortest(axes.fmr.high),
      "--fnmr-axis", shortest(axes.fnmr.low), shortest(axes.fnmr.high)};
  for (const DetMark& mark : marks) {
    options.insert(options.end(), {"--mark", shortest(mark.fmr), shortest(mark.fnmr), mark.text});
  }
  // Curves with equal counts share one line. Counts up to 3 are left out, as 3/n would be 1 or
  // more, or have no denominator; 30000 comparisons put the line at 0.0001.
  std::vector<std::uint64_t> drawn;
  for (const std::uint64_t non_mated : non_mated_counts) {
    if (non_mated <= 3 || std::find(drawn.begin(), drawn.end(), non_mated) != drawn.end()) {
      continue;
    }
    drawn.push_back(non_mated);
    options.insert(options.end(),
                   {"--line", shortest(rate(3, non_mated)),
                    "rule of three: FMR 3/" + std::to_string(non_mated) + " = " +
                        shown(rate(3, non_mated)) + " (a lower FMR target cannot be shown met)"});
  }
  for (const DetBand& band : bands) {
    // A band outside the axis is dropped rather than moved to its edge; both ends of the axis
    // count as inside.
    if (band.fmr >= axes.fmr.low && band.fmr <= axes.fmr.high) {
      options.insert(options.end(),
                     {"--band", shortest(band.fmr), shortest(band.low), shortest(band.high)});
    }
  }
  options.emplace_back("--");
  return options;
}

std::vector<std::string> histogram_plot_options(const Rates& rates) {
  std::vector<std::string> options;
  if (rates.mated == 0 || rates.non_mated == 0) {
    options.emplace_back("--");
    return options;
  }
  const auto& points = rates.fnmr_at_fmr;
  // Each pass takes a run of neighbouring targets with one threshold and jumps behind it: 1e-3 and
  // 1e-4 both at 0.412000 give one line, "t 0.412000 (FMR <= 1e-3, 1e-4)". Comparing neighbours is
  // enough because a stricter target never has a lower threshold. A target without a threshold
  // differs from one that has it, so it ends the run.
  for (std::size_t i = 0; i < points.size();) {
    if (!points[i].threshold.has_value()) {
      ++i;
      continue;
    }
    std::string targets = target_text(points[i].exponent);
    std::size_t next = i + 1;
    for (; next < points.size() && points[next].threshold == points[i].threshold; ++next) {
      targets += ", " + target_text(points[next].exponent);
    }
    options.insert(options.end(), {"--threshold", *points[i].threshold,
                                   "t " + *points[i].threshold + " (FMR <= " + targets + ")"});
    i = next;
  }
  options.emplace_back("--");
  return options;
}

}  // namespace qor4::eval
