// The DET figure's axes, marks and plotting arguments, on hand-worked cases.
#include "eval/det_figure.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qor4::eval {
namespace {

struct AxesCase {
  const char* name;
  std::vector<DetExtent> curves;
  const char* fmr;   // axis_text of the FMR axis
  const char* fnmr;  // and of the FNMR axis
};

const AxesCase kAxesCases[] = {
    // 30 subjects: 840 mated and 29580 non-mated comparisons; the top score is mated.
    {"newcomer", {{840, 29580, 29580, 839}}, "1e-05 1", "0.001 0.9988095238095238"},
    // A count that is a power of ten: 1/1000 is its own decade.
    {"exact decade", {{1000, 100, 100, 1000}}, "0.01 1", "0.001 1"},
    {"one comparison each", {{1, 1, 1, 0}}, "0.1 1", "0.1 0.5"},
    {"no mated", {{0, 50, 50, 0}}, "0.01 1", "0.01 0.5"},
    // Several curves: the lowest low, the highest high.
    {"two curves", {{120, 5000, 5000, 60}, {20000, 300, 299, 19000}}, "1e-04 1", "1e-05 0.95"},
    {"no curve", {}, "0.1 0.5", "0.1 0.5"},
};

TEST(DetFigure, AxesRunFromTheLowestPossibleRatesDecadeToTheLargestDrawn) {
  for (const AxesCase& c : kAxesCases) {
    SCOPED_TRACE(c.name);
    const DetAxes axes = det_axes(c.curves);
    EXPECT_EQ(axis_text(axes.fmr), c.fmr);
    EXPECT_EQ(axis_text(axes.fnmr), c.fnmr);
  }
}

ScoreKey threshold_key(std::int64_t millionths) {
  ScoreKey key;
  key.millionths = millionths;
  return key;
}

// Mated 0.6 0.8 0.9, non-mated 0.1 0.2 ... 0.7 (7), fed as DET rows.
Rates worked_rates() {
  RateAccumulator accumulator(3, 7);
  // false matches: non-mated at or above; false non-matches: mated below.
  constexpr std::array<std::uint64_t, 9> kFalseNonMatches = {0, 0, 0, 0, 0, 0, 1, 1, 2};
  for (std::int64_t tenth = 1; tenth <= 9; ++tenth) {
    const std::uint64_t false_matches = tenth <= 7 ? static_cast<std::uint64_t>(8 - tenth) : 0;
    accumulator.add_row(threshold_key(tenth * 100000), false_matches,
                        kFalseNonMatches.at(static_cast<std::size_t>(tenth - 1)));
  }
  return accumulator.finish();
}

TEST(DetFigure, MarksTheEerAndEachPointWithAThresholdAtItsRates) {
  const Rates rates = worked_rates();
  const std::vector<DetMark> marks = det_marks(rates);
  // The EER, then FMR <= 0.1 only: the 1e-2 point and below need FMR 0 (threshold 0.8), which
  // every target shares.
  ASSERT_GE(marks.size(), 2U);
  EXPECT_DOUBLE_EQ(marks[0].fmr, rates.eer->value);
  EXPECT_DOUBLE_EQ(marks[0].fnmr, rates.eer->value);
  EXPECT_NE(marks[0].text.find("EER"), std::string::npos);
  EXPECT_NE(marks[0].text.find("FVC2000 interval"), std::string::npos);
  std::size_t with_threshold = 0;
  for (const FnmrAtFmr& point : rates.fnmr_at_fmr) {
    with_threshold += point.threshold.has_value() ? 1U : 0U;
  }
  ASSERT_EQ(marks.size(), 1 + with_threshold);
  // FMR <= 0.1: the smallest threshold with FMR <= 0.1 is 0.8 (0 of 7), FNMR 1/3.
  EXPECT_DOUBLE_EQ(marks[1].fmr, 0.0);
  EXPECT_DOUBLE_EQ(marks[1].fnmr, 1.0 / 3);
  EXPECT_EQ(marks[1].text, "FNMR 0.333333 at FMR <= 0.1 (FMR 0, t 0.800000)");
}

TEST(DetFigure, NoMarksWithoutBothKinds) {
  RateAccumulator accumulator(0, 4);
  accumulator.add_row(threshold_key(500000), 4, 0);
  const Rates rates = accumulator.finish();
  EXPECT_TRUE(det_marks(rates).empty());
  EXPECT_EQ(histogram_plot_options(rates), std::vector<std::string>{"--"});
}

TEST(DetFigure, PlotArgumentsNameTheAxesMarksAndTheRuleOfThree) {
  const DetAxes axes{.fmr = {.low = 1e-5, .high = 1}, .fnmr = {.low = 1e-3, .high = 0.5}};
  const std::vector<DetMark> marks = {{.fmr = 0.25, .fnmr = 0.25, .text = "EER <b>"}};
  const std::vector<std::string> expected = {
      "--fmr-axis", "1e-05", "1",    "--fnmr-axis", "0.001",  "0.5",
      "--mark",     "0.25",  "0.25", "EER <b>",     "--line", "0.0001014198782961460",
  };
  const std::vector<std::uint64_t> counts = {29580, 29580};  // one line for a count given twice
  const std::vector<std::string> options = det_plot_options(axes, marks, counts);
  ASSERT_EQ(options.size(), 14U);
  EXPECT_EQ(std::vector<std::string>(options.begin(), options.begin() + 11),
            std::vector<std::string>(expected.begin(), expected.begin() + 11));
  EXPECT_EQ(std::stod(options[11]), 3.0 / 29580);
  EXPECT_NE(options[12].find("3/29580"), std::string::npos);
  EXPECT_EQ(options.back(), "--");
  // Three or fewer non-mated comparisons: the limit is 1 or more, no line.
  const std::vector<std::uint64_t> few = {3};
  EXPECT_EQ(det_plot_options(axes, {}, few).size(), 7U);
  // The bootstrap's bands at the FMR targets on the FMR axis; 1e-6 lies below it.
  const std::vector<DetBand> bands = {{.fmr = 0.01, .low = 0.5, .high = 0.75},
                                      {.fmr = 1e-6, .low = 0.9, .high = 1}};
  EXPECT_EQ(det_plot_options(axes, {}, few, bands),
            (std::vector<std::string>{"--fmr-axis", "1e-05", "1", "--fnmr-axis", "0.001", "0.5",
                                      "--band", "0.01", "0.5", "0.75", "--"}));
}

TEST(DetFigure, HistogramThresholdsSharedByTargetsAreOneLine) {
  const std::vector<std::string> options = histogram_plot_options(worked_rates());
  // 0.1 reached at 0.8, and so every smaller target: one line.
  EXPECT_EQ(options, (std::vector<std::string>{
                         "--threshold", "0.800000",
                         "t 0.800000 (FMR <= 0.1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6)", "--"}));
}

}  // namespace
}  // namespace qor4::eval
