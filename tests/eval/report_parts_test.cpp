// The report's parts: reading scores and log lines, the FVC2000 EER and FNMR at FMR on
// hand-worked cases, the order of scores, the histogram's bins and the page's escaping.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eval/comparison_rules.h"
#include "eval/counting.h"
#include "eval/evaluation.h"
#include "eval/log_line.h"
#include "eval/page.h"

namespace qor4::eval {
namespace {

struct ScoreCase {
  const char* text;
  bool valid;
  Score::Kind kind;
  std::int64_t millionths;
};

const ScoreCase kScoreCases[] = {
    {"0.812345", true, Score::Kind::number, 812345},
    {"1.000000", true, Score::Kind::number, 1000000},
    {"-0.000000", true, Score::Kind::number, 0},
    {"-12.345678", true, Score::Kind::number, -12345678},
    {"123456789012.000001", true, Score::Kind::number, 123456789012000001},
    {"1234567890123.000001", true, Score::Kind::big, 0},
    {"nan", true, Score::Kind::none, 0},
    {"-nan", true, Score::Kind::none, 0},
    {"inf", true, Score::Kind::none, 0},
    {"-inf", true, Score::Kind::none, 0},
    {"0.81234", false, Score::Kind::none, 0},    // five decimals
    {"0.8123456", false, Score::Kind::none, 0},  // seven
    {".812345", false, Score::Kind::none, 0},
    {"00.812345", false, Score::Kind::none, 0},  // "%f" writes no leading zero
    {"+0.812345", false, Score::Kind::none, 0},
    {"0,812345", false, Score::Kind::none, 0},
    {"1e-06", false, Score::Kind::none, 0},
    {"NaN", false, Score::Kind::none, 0},
    {"", false, Score::Kind::none, 0},
    {"-", false, Score::Kind::none, 0},
};

TEST(ReportParts, ScoresAreReadExactlyOrRefused) {
  for (const ScoreCase& c : kScoreCases) {
    Score score;
    ASSERT_EQ(parse_score(c.text, score), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(score.kind, c.kind) << c.text;
      EXPECT_EQ(score.millionths, c.millionths) << c.text;
    }
  }
}

struct LineCase {
  const char* line;
  LineKind kind;
  const char* image;
  const char* template_path;
  bool ok;
  const char* score;
};

const LineCase kLineCases[] = {
    {"a/1.tif t/1 OK", LineKind::enrolment, "a/1.tif", "t/1", true, ""},
    {"a/1.tif t/1 FAIL", LineKind::enrolment, "a/1.tif", "t/1", false, ""},
    {"a/1.tif  FAIL", LineKind::enrolment, "a/1.tif", "", false, ""},  // empty template
    {"a/1.tif t/1 OK 0.800000", LineKind::matching, "a/1.tif", "t/1", true, "0.800000"},
    {"a/1.tif t/1 FAIL 0.000000", LineKind::matching, "a/1.tif", "t/1", false, "0.000000"},
    {"a/1.tif t/1 OK      nan", LineKind::matching, "a/1.tif", "t/1", true, "nan"},
    {"a/1.tif t/1 OK     -inf", LineKind::matching, "a/1.tif", "t/1", true, "-inf"},
    {"a/1.tif t/1 OK -12.345678", LineKind::matching, "a/1.tif", "t/1", true, "-12.345678"},
    // A path with a space: the same shape, fields that cannot be told apart.
    {"a b/1.tif t/1 OK", LineKind::ambiguous, "", "", false, ""},
    {"a/1.tif t 1 OK 0.800000", LineKind::ambiguous, "", "", false, ""},
    {"a/1.tif t/1 OK OK 0.800000", LineKind::ambiguous, "", "", false, ""},
    // Neither kind.
    {"", LineKind::neither, "", "", false, ""},
    {"a/1.tif OK", LineKind::neither, "", "", false, ""},
    {"a/1.tif t/1 ok", LineKind::neither, "", "", false, ""},
    {"a/1.tif t/1 OK\r", LineKind::neither, "", "", false, ""},
    {"a/1.tif t/1 OK 0.8", LineKind::neither, "", "", false, ""},
    {"a/1.tif t/1 OK  0.800000", LineKind::neither, "", "", false, ""},  // padding of none
    {"a/1.tif t/1 OK nan", LineKind::neither, "", "", false, ""},        // nan unpadded
    {"a/1.tif t/1 OK 0.800000 ", LineKind::neither, "", "", false, ""},
    {"a/1.tif t/1 MAYBE 0.800000", LineKind::neither, "", "", false, ""},
};

TEST(ReportParts, LogLinesSplitIntoTheirKinds) {
  for (const LineCase& c : kLineCases) {
    const LogLine parsed = parse_log_line(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << '"' << c.line << '"';
    if (c.kind == LineKind::enrolment || c.kind == LineKind::matching) {
      EXPECT_EQ(parsed.image, c.image) << c.line;
      EXPECT_EQ(parsed.template_path, c.template_path) << c.line;
      EXPECT_EQ(parsed.ok, c.ok) << c.line;
      EXPECT_EQ(parsed.score, c.score) << c.line;
    }
  }
}

TEST(ReportParts, ExpectedLinesAreReadWithTheRunsPaths) {
  LogLine parsed;
  ASSERT_TRUE(read_expected_line("a b/1.tif t 1 OK 0.800000", true, "a b/1.tif", "t 1", parsed));
  EXPECT_EQ(parsed.score, "0.800000");
  EXPECT_EQ(parsed.score_value.millionths, 800000);
  ASSERT_TRUE(read_expected_line("a b/1.tif t 1 FAIL", false, "a b/1.tif", "t 1", parsed));
  EXPECT_FALSE(parsed.ok);
  EXPECT_FALSE(read_expected_line("a b/1.tif t 1 OK", true, "a b/1.tif", "t 1", parsed));
  EXPECT_FALSE(read_expected_line("a b/1.tif t 1 OK 0.8", true, "a b/1.tif", "t 1", parsed));
  EXPECT_FALSE(read_expected_line("a b/1.tif t 2 OK", false, "a b/1.tif", "t 1", parsed));
  EXPECT_FALSE(read_expected_line("a b/1.tif", false, "a b/1.tif", "t 1", parsed));
}

ScoreKey key(const char* text) {
  Score score;
  EXPECT_TRUE(parse_score(text, score)) << text;
  ScoreKey result = key_of(score);
  result.digits = std::string(score.digits);  // the key owns its digits
  return result;
}

TEST(ReportParts, ScoresOrderByValueAndPrintBackAsTheLogWrites) {
  const std::vector<const char*> ascending = {"-3402823466385288598117041834845.000000",
                                              "-1234567890123.000000",
                                              "-12.345678",
                                              "-0.500000",
                                              "0.000000",
                                              "0.000001",
                                              "1.000000",
                                              "12.345678",
                                              "1234567890123.000000",
                                              "3402823466385288598117041834845.000000"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(key(ascending[i]) < key(ascending[i + 1])) << ascending[i];
    EXPECT_FALSE(key(ascending[i + 1]) < key(ascending[i])) << ascending[i];
    EXPECT_FALSE(key(ascending[i]) < key(ascending[i])) << ascending[i];
    std::string printed;
    append_threshold(key(ascending[i]), printed);
    EXPECT_EQ(printed, ascending[i]);
  }
  std::string zero;
  append_threshold(key("-0.000000"), zero);
  EXPECT_EQ(zero, "0.000000");
}

// Rows of (threshold, false matches, false non-matches) fed in increasing order.
struct Row {
  const char* threshold;
  std::uint64_t false_matches;
  std::uint64_t false_non_matches;
};

Rates rates_from(std::uint64_t mated, std::uint64_t non_mated, const std::vector<Row>& rows) {
  RateAccumulator accumulator(mated, non_mated);
  for (const Row& row : rows) {
    accumulator.add_row(key(row.threshold), row.false_matches, row.false_non_matches);
  }
  return accumulator.finish();
}

struct EerCase {
  const char* name;
  std::uint64_t mated;
  std::uint64_t non_mated;
  std::vector<Row> rows;
  const char* t1;
  const char* t2;
  double low;
  double high;
};

// Worked by hand from the definition: t1 the largest threshold with FNMR <= FMR, t2 the smallest
// with FNMR >= FMR, the interval taken at the one with the smaller sum of the two rates.
const EerCase kEerCases[] = {
    // mated 0.6 0.8, non-mated 0.2 0.7: the rates meet at 0.7.
    {"crossing",
     2,
     2,
     {{"0.200000", 2, 0}, {"0.600000", 1, 0}, {"0.700000", 1, 1}, {"0.800000", 0, 1}},
     "0.700000",
     "0.700000",
     0.5,
     0.5},
    // mated 0.3 0.9 0.9, non-mated 0.1 0.5: they never meet; t2's sum (1/3) is the smaller.
    {"between",
     3,
     2,
     {{"0.100000", 2, 0}, {"0.300000", 1, 0}, {"0.500000", 1, 1}, {"0.900000", 0, 1}},
     "0.500000",
     "0.900000",
     0.0,
     1.0 / 3},
    // mated 0.9, non-mated 0.1: all mated above all non-mated.
    {"separated", 1, 1, {{"0.100000", 1, 0}, {"0.900000", 0, 0}}, "0.900000", "0.900000", 0, 0},
    // mated 0.1, non-mated 0.9: all mated below.
    {"inverted", 1, 1, {{"0.100000", 1, 0}, {"0.900000", 1, 1}}, "0.900000", "0.900000", 1, 1},
    // mated 0.5 0.9, non-mated 0.9: FNMR stays below FMR, so there is no t2 and t2 is t1.
    {"no t2", 2, 1, {{"0.500000", 1, 0}, {"0.900000", 1, 1}}, "0.900000", "0.900000", 0.5, 1},
    // Negative and big scores are thresholds like any other.
    {"outside 0..1",
     1,
     1,
     {{"-1234567890123.000000", 1, 0}, {"-0.500000", 0, 0}},
     "-0.500000",
     "-0.500000",
     0,
     0},
};

// The classes are decided in one order: each row sets the facts that make its class and the
// later facts that would make another, so that a rule checked out of order gives another class.
TEST(ReportParts, MatchingsAreClassifiedInTheirOrder) {
  struct Case {
    const char* name;
    MatchingFacts facts;
    Comparison expected;
  };
  const std::vector<Case> cases = {
      {"not enrolled", {false, true, true, true, true, true}, Comparison::unattributed},
      {"outcome unknown", {true, true, false, true, true, true}, Comparison::outcome_unknown},
      {"subject unknown", {true, false, false, true, true, true}, Comparison::unattributed},
      {"same image", {true, false, true, false, true, false}, Comparison::self},
      {"no score", {true, false, true, true, false, false}, Comparison::no_score},
      {"mated", {true, false, true, true, false, true}, Comparison::mated},
      {"non-mated", {true, false, true, false, false, true}, Comparison::non_mated},
  };
  for (const Case& c : cases) {
    const Classified classified = classify_matching(c.facts);
    EXPECT_EQ(classified.comparison, c.expected) << c.name;
    // The subjects are told apart for every class that knows them (no_score counts them).
    const bool knows_subjects =
        c.expected != Comparison::unattributed && c.expected != Comparison::outcome_unknown;
    EXPECT_EQ(classified.same_subject, knows_subjects && c.facts.same_subject) << c.name;
  }
}

// The DET rows' running counts: false matches at or above each threshold, false non-matches
// below it, rejected attempts added to every row and to the totals.
TEST(ReportParts, DetRowsCountAtOrAboveAndBelowEachThreshold) {
  // The scores reach the table as the report's reader hands the log lines over: alice's other
  // image against her template is mated, bob's non-mated; 1.5 lies outside 0..1.
  const SubjectRule folder_rule;
  Evaluation evaluation(folder_rule);
  Worker worker;
  const LogLine enrolment = parse_log_line("alice/1.tif t_alice OK");
  evaluation.add_enrolment(1, enrolment.image, enrolment.template_path, enrolment.ok);
  std::uint64_t position = 1;
  for (const auto& [text, mated] : std::vector<std::pair<const char*, bool>>{
           {"0.200000", true}, {"0.200000", false}, {"0.500000", false}, {"1.500000", true}}) {
    const std::string line =
        std::string(mated ? "alice/2.tif" : "bob/1.tif") + " t_alice OK " + text;
    const LogLine parsed = parse_log_line(line);
    ASSERT_EQ(parsed.kind, LineKind::matching) << line;
    evaluation.count_matching(worker, ++position, parsed, false);
  }
  evaluation.merge(worker);
  const ScoreTable& table = evaluation.table();
  std::vector<DetRow> rows;
  for_each_det_row(
      table, totals(table), [&rows](const DetRow& row) { rows.push_back(row); }, 3, 1);
  ASSERT_EQ(rows.size(), 3U);
  const std::vector<std::array<std::uint64_t, 4>> expected = {
      {2, 3, 3, 5}, {1, 3, 4, 5}, {0, 3, 4, 5}};  // false_matches, non_mated, fnm, mated
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ((std::array<std::uint64_t, 4>{rows[i].false_matches, rows[i].non_mated,
                                            rows[i].false_non_matches, rows[i].mated}),
              expected[i])
        << i;
  }
}

TEST(ReportParts, EqualErrorRateAsFvc2000DefinesIt) {
  for (const EerCase& c : kEerCases) {
    const Rates rates = rates_from(c.mated, c.non_mated, c.rows);
    ASSERT_TRUE(rates.eer.has_value()) << c.name;
    EXPECT_EQ(rates.eer->t1, c.t1) << c.name;
    EXPECT_EQ(rates.eer->t2, c.t2) << c.name;
    EXPECT_DOUBLE_EQ(rates.eer->low, c.low) << c.name;
    EXPECT_DOUBLE_EQ(rates.eer->high, c.high) << c.name;
    EXPECT_DOUBLE_EQ(rates.eer->value, (c.low + c.high) / 2) << c.name;
  }
}

TEST(ReportParts, NoEqualErrorRateWithoutBothKinds) {
  EXPECT_FALSE(rates_from(0, 2, {{"0.500000", 2, 0}}).eer.has_value());
  EXPECT_FALSE(rates_from(2, 0, {{"0.500000", 0, 0}}).eer.has_value());
  EXPECT_FALSE(rates_from(0, 0, {}).eer.has_value());
}

TEST(ReportParts, FnmrAtFmrTakesTheSmallestThresholdAndTheRuleOfThree) {
  // 30 non-mated: 1e-1 is supported (3 / 0.1 = 30), 1e-2 is not. FMR falls to 3/30 at 0.5
  // and to 0 at 0.9.
  const Rates rates =
      rates_from(4, 30, {{"0.100000", 30, 0}, {"0.500000", 3, 1}, {"0.900000", 0, 2}});
  const FnmrAtFmr& tenth = rates.fnmr_at_fmr[0];
  EXPECT_EQ(tenth.exponent, 1);
  EXPECT_EQ(tenth.threshold, "0.500000");
  EXPECT_EQ(tenth.false_matches, 3U);
  EXPECT_EQ(tenth.false_non_matches, 1U);
  EXPECT_DOUBLE_EQ(tenth.fnmr, 0.25);
  EXPECT_TRUE(tenth.supported);
  for (std::size_t i = 1; i < rates.fnmr_at_fmr.size(); ++i) {
    EXPECT_EQ(rates.fnmr_at_fmr[i].threshold, "0.900000") << i;
    EXPECT_DOUBLE_EQ(rates.fnmr_at_fmr[i].fnmr, 0.5) << i;
    EXPECT_FALSE(rates.fnmr_at_fmr[i].supported) << i;
  }
  EXPECT_FALSE(rates_from(4, 29, {{"0.100000", 2, 0}}).fnmr_at_fmr[0].supported);
  // No threshold reaches the target: no threshold, every mated comparison rejected.
  const Rates unreached = rates_from(2, 10, {{"0.100000", 10, 0}, {"0.900000", 5, 1}});
  EXPECT_FALSE(unreached.fnmr_at_fmr[0].threshold.has_value());
  EXPECT_EQ(unreached.fnmr_at_fmr[0].false_non_matches, 2U);
  EXPECT_DOUBLE_EQ(unreached.fnmr_at_fmr[0].fnmr, 1);
}

// The histogram of what a report counts: matching log lines go through the evaluation as the
// report's reader hands them over, so the scores inside 0..1 (the dense cells) and those outside
// (the ordered map) both reach their bins.
TEST(ReportParts, HistogramBinsAndEdges) {
  const SubjectRule folder_rule;
  Evaluation evaluation(folder_rule);
  Worker worker;
  std::uint64_t position = 0;
  const auto log = [&](const std::string& line) {
    SCOPED_TRACE(line);
    const LogLine parsed = parse_log_line(line);
    ++position;
    if (parsed.kind == LineKind::enrolment) {
      evaluation.add_enrolment(position, parsed.image, parsed.template_path, parsed.ok);
      return;
    }
    ASSERT_EQ(parsed.kind, LineKind::matching);
    evaluation.count_matching(worker, position, parsed, false);
  };
  log("alice/1.tif t_alice OK");
  // Mated: another image of alice's folder against her template; non-mated: bob's.
  const auto mated = [&](const char* score) {
    log(std::string("alice/2.tif t_alice OK ") + score);
  };
  const auto non_mated = [&](const char* score) {
    log(std::string("bob/1.tif t_alice OK ") + score);
  };
  mated("0.000000");
  mated("0.009999");
  non_mated("0.010000");
  non_mated("0.999999");
  non_mated("1.000000");  // the last bin holds 1
  mated("-0.000001");
  non_mated("1.000001");
  evaluation.merge(worker);
  const Histogram histogram = histogram_of(evaluation.table());
  EXPECT_EQ(histogram.bins[0].mated, 2U);
  EXPECT_EQ(histogram.bins[0].non_mated, 0U);
  EXPECT_EQ(histogram.bins[1].non_mated, 1U);
  EXPECT_EQ(histogram.bins[99].non_mated, 2U);
  EXPECT_EQ(histogram.below.mated, 1U);
  EXPECT_EQ(histogram.above.non_mated, 1U);
  std::uint64_t in_bins = 0;
  for (const Counts& bin : histogram.bins) {
    in_bins += bin.mated + bin.non_mated;
  }
  EXPECT_EQ(in_bins, 5U);
  EXPECT_EQ(bin_edge(0), "0.00");
  EXPECT_EQ(bin_edge(7), "0.07");
  EXPECT_EQ(bin_edge(100), "1.00");
}

TEST(ReportParts, PageTextIsEscaped) {
  EXPECT_EQ(html_escape("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
}

}  // namespace
}  // namespace qor4::eval
