// The report's statistics beyond its counts: the confidence and the ranks of percentile
// intervals, exact fractions, the AUC, the subject bootstrap (replicates worked by hand, an exact
// enumeration of every resample of 4 subjects, the same values at every thread count) and the
// per-subject table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "eval/auc.h"
#include "eval/bootstrap.h"
#include "eval/exact_fraction.h"
#include "eval/intervals.h"
#include "eval/report_statistics.h"
#include "eval/scored_comparisons.h"
#include "eval/subject_table.h"

namespace qor4::eval {
namespace {

// The parsed value is a whole number of millionths, which is why a seventh decimal place is
// refused rather than rounded. Trailing zeros within six places are accepted: 0.5000 gives 500000.
TEST(Confidence, DecimalsOfAtMostSixPlacesInsideZeroAndOne) {
  const struct {
    const char* text = nullptr;
    std::optional<std::uint32_t> millionths;
  } cases[] = {
      {"0.95", 950000},       {"0.9", 900000},
      {"0.999999", 999999},   {"0.000001", 1},
      {"0.5000", 500000},     {"0", std::nullopt},
      {"0.0", std::nullopt},  {"1", std::nullopt},
      {"1.0", std::nullopt},  {"0.9999999", std::nullopt},
      {".95", std::nullopt},  {"0.", std::nullopt},
      {"0.9e", std::nullopt}, {"-0.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Confidence> parsed = parse_confidence(c.text);
    // Both sides must agree on refusal before either is dereferenced; an expected nullopt means
    // that the text is refused.
    ASSERT_EQ(parsed.has_value(), c.millionths.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->millionths, *c.millionths) << c.text;
    }
  }
}

// For n values and confidence c the expected ranks are ceil(n(1 - c)/2) and ceil(n(1 + c)/2),
// counted from 1. In doubles, 1000 x (1 - 0.95)/2 comes out slightly above 25 and would round up
// to 26, so the first case would fail there. With c = 0.000001 and n = 7 both products lie next to
// 3.5 and both ranks are 4.
TEST(Confidence, PercentileRanksInIntegers) {
  const struct {
    std::uint64_t count;
    std::uint32_t millionths;
    std::uint64_t low;
    std::uint64_t high;
  } cases[] = {
      {1000, 950000, 25, 975},                           // exact products: not rounded up past them
      {1, 950000, 1, 1},           {10, 900000, 1, 10},  // ceil(0.5) and ceil(9.5)
      {3, 500000, 1, 3},           {999, 950000, 25, 975},  // 24.975 and 974.025
      {100000, 999999, 1, 100000}, {7, 1, 4, 4},
  };
  for (const auto& c : cases) {
    const RankPair ranks = percentile_ranks(c.count, Confidence{c.millionths});
    EXPECT_EQ(ranks.low, c.low) << c.count << " " << c.millionths;
    EXPECT_EQ(ranks.high, c.high) << c.count << " " << c.millionths;
  }
}

TEST(Intervals, EndsAtZeroAndOneAndAroundTheRate) {
  const Confidence c95{950000};
  // Exact equality is meant here: with no errors the low end is 0 itself, and with nothing but
  // errors the high end is 1 itself, not a value near it.
  EXPECT_EQ(clopper_pearson(0, 10, c95).low, 0.0);
  EXPECT_EQ(clopper_pearson(10, 10, c95).high, 1.0);
  EXPECT_EQ(upper_bound(10, 10, c95), 1.0);
  // 0 of n: the two-sided high end is 1 - (a/2)^(1/n), the one-sided bound 1 - a^(1/n).
  EXPECT_NEAR(clopper_pearson(0, 100, c95).high, 1 - std::pow(0.025, 0.01), 1e-15);
  EXPECT_NEAR(upper_bound(0, 100, c95), 1 - std::pow(0.05, 0.01), 1e-15);
  // 16 false matches of 2,000 support FMR 1e-2 by the rule of three, but the
  // one-sided 95 % bound is above it.
  const double bound = upper_bound(16, 2000, c95);
  EXPECT_GT(bound, 0.0115);
  EXPECT_LT(bound, 0.0125);
  const Interval interval = clopper_pearson(16, 2000, c95);
  EXPECT_LT(interval.low, 0.008);
  // The two-sided interval leaves 2.5 % above its high end and the one-sided bound leaves 5 %, so
  // the high end must lie further out. The rate itself is 16/2000 = 0.008, which the low end must
  // stay under.
  EXPECT_GT(interval.high, bound);
}

TEST(ExactFraction, ComparesBeyondSixtyFourBitsAndReduces) {
  const Wide big = (Wide{1} << 100U) + 1;
  // Cross-multiplying gives products near 2^200, which don't fit in 128 bits, and as doubles both
  // fractions round to 1. The order comes out right only if less() handles the full products or
  // avoids them.
  EXPECT_TRUE(less(Fraction{big - 1, big}, Fraction{big, big + 1}));  // 1 - 1/b < 1 - 1/(b+1)
  EXPECT_FALSE(less(Fraction{big, big + 1}, Fraction{big - 1, big}));
  // 6/4 and 3/2 are equal though not written alike, so neither may be less than the other; a sort
  // using less() depends on that.
  EXPECT_FALSE(less(Fraction{6, 4}, Fraction{3, 2}));
  EXPECT_FALSE(less(Fraction{3, 2}, Fraction{6, 4}));
  EXPECT_EQ(exact_text(Fraction{0, 17}), "0/1");
  EXPECT_EQ(exact_text(Fraction{17, 17}), "1/1");
  EXPECT_EQ(exact_text(Fraction{10, 24}), "5/12");
  EXPECT_EQ(decimal_text(Wide{1} << 127U), "170141183460469231731687303715884105728");
  // The nearest double, as the division of two doubles gives it when both are exact.
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t numerator = random() >> (random() % 64);
    // Shifting by 11 to 63 bits leaves the denominator below 2^53, and setting the lowest bit
    // keeps it from being 0. Only the numerator can therefore fail the limit below.
    const std::uint64_t denominator = (random() >> (11 + random() % 53)) | 1;
    const std::uint64_t exact_limit = std::uint64_t{1} << 53U;
    if (numerator < exact_limit && denominator < exact_limit) {
      // Integers below 2^53 are exact as doubles, and IEEE division rounds the true quotient to
      // the nearest double. Both sides must therefore agree to the last bit, with no tolerance.
      EXPECT_EQ(value_of(Fraction{numerator, denominator}),
                static_cast<double>(numerator) / static_cast<double>(denominator))
          << numerator << "/" << denominator;
    }
  }
  EXPECT_EQ(value_of(Fraction{1, 3}), 1.0 / 3.0);
  // The fraction exceeds 1/3 by 1/(3 x 2^100), far less than the spacing of doubles there, so the
  // nearest double is still that of 1/3.
  EXPECT_EQ(value_of(Fraction{(Wide{1} << 100U) + 1, Wide{3} << 100U}), 1.0 / 3.0);
}

TEST(Auc, TiesCountHalfAndMatchesEveryPair) {
  // Scores (mated, non-mated) per distinct score, increasing: 1 (0, 2), 2 (1, 1), 3 (2, 0).
  AucAccumulator auc;
  // With no pairs the AUC has no denominator, so the result is empty rather than 0 or a half.
  EXPECT_FALSE(auc.finish().has_value());
  auc.add_score(0, 2);
  auc.add_score(1, 1);
  auc.add_score(2, 0);
  // Pairs: 3 mated x 3 non-mated = 9; above: 1x2 + 2x3 = 8; tied 1: (16 + 1) / 18.
  ASSERT_TRUE(auc.finish().has_value());
  EXPECT_EQ(exact_text(*auc.finish()), "17/18");
  // Against every pair, on random counts.
  std::mt19937_64 random(7);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> scores(60);
  AucAccumulator random_auc;
  // Either count may be 0, so the random data also has scores seen on one side only, or on
  // neither.
  for (auto& [mated, non_mated] : scores) {
    mated = random() % 4;
    non_mated = random() % 5;
    random_auc.add_score(mated, non_mated);
  }
  // The sum is kept doubled so that ties stay whole: a pair with the mated score above counts 2, a
  // tie 1, a pair below 0. The expected fraction is then over twice the number of pairs.
  std::uint64_t doubled = 0;
  std::uint64_t mated_total = 0;
  std::uint64_t non_mated_total = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    mated_total += scores[i].first;
    non_mated_total += scores[i].second;
    for (std::size_t j = 0; j < scores.size(); ++j) {
      const std::uint64_t pairs = scores[i].first * scores[j].second;
      doubled += i > j ? 2 * pairs : i == j ? pairs : 0;
    }
  }
  EXPECT_EQ(exact_text(*random_auc.finish()),
            exact_text(Fraction{doubled, 2 * Wide{mated_total} * non_mated_total}));
}

// A comparison of the fixtures: its score code, kind and subjects.
struct Comparison {
  // Codes number the scores in increasing order. A comparison is accepted at a threshold when its
  // code is equal to or above it.
  std::uint32_t code;
  bool mated;
  std::uint32_t probe;
  // In the mated fixtures this is the same subject as `probe`, and add_mated is given the probe
  // alone.
  std::uint32_t template_subject;
};

// Turns a list of fixtures into the structure the bootstrap and the subject table read. The
// comparisons alternate between two logs, so build_scored_comparisons has to bring the logs
// together, as it would after a count on several threads.
ScoredComparisons scored(const std::vector<Comparison>& comparisons, std::uint32_t subjects,
                         std::uint32_t codes) {
  std::vector<ComparisonLog> logs(2);
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    const Comparison& c = comparisons[i];
    ComparisonLog& log = logs[i % 2];  // two counting threads
    if (c.mated) {
      log.add_mated(c.code, c.probe);
    } else {
      log.add_non_mated(c.code, c.probe, c.template_subject);
    }
  }
  // The fixtures already use codes and subjects numbered from 0 without gaps, so both maps are
  // identities. EveryWeightOneIsTheReportItself covers a code map that isn't.
  std::vector<std::uint32_t> identity_codes(codes);
  std::iota(identity_codes.begin(), identity_codes.end(), 0);
  std::vector<std::uint32_t> identity_subjects(subjects);
  std::iota(identity_subjects.begin(), identity_subjects.end(), 0);
  return build_scored_comparisons(logs, codes, identity_codes, subjects, identity_subjects);
}

// Subjects 0, 1, 2 over score codes 0..4; the full data's FMR 1e-1 threshold taken at code 2.
const std::vector<Comparison> kSmall = {
    {3, true, 0, 0},  {4, true, 1, 1},  {1, true, 2, 2},  {2, false, 0, 1},
    {0, false, 1, 0}, {4, false, 2, 0}, {1, false, 0, 2},
};

// Weighs kSmall by one draw count per subject. A mated comparison counts as often as its subject
// was drawn; a non-mated one counts the product of its two subjects' draws.
Replicate weighed(const std::vector<std::uint32_t>& weights) {
  const ScoredComparisons data = scored(kSmall, 3, 5);
  BootstrapPlan plan;
  // Index 0 is the FMR 1e-1 target. The other targets are left without a full-data threshold.
  plan.full_thresholds[0] = 2;
  Replicate replicate;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(weigh_replicate(data, plan, weights, replicate, error)) << error;
  return replicate;
}

TEST(Bootstrap, ReplicatesWorkedByHand) {
  // w = (2, 0, 1). Mated: code 3 weighs 2, code 1 weighs 1: M = 3. Non-mated: (2, 0) at code 4
  // and (0, 2) at code 1 weigh 2 each, the pairs with subject 1 nothing: N = 4. Rows at the codes
  // of positive weight: 1 (FNMR 0, FMR 4/4), 3 (1/3, 2/4), 4 (3/3, 2/4). t1 = code 3, t2 = code
  // 4; FNMR + FMR: 5/6 and 3/2, so the EER is 5/12. No row reaches FMR 1e-1 (FNMR 1); at the
  // full data's code 2: FMR 2/4, FNMR 1/3.
  const Replicate a = weighed({2, 0, 1});
  EXPECT_EQ(a.mated, 3U);
  EXPECT_EQ(a.non_mated, 4U);
  // The EER is half of FNMR + FMR, so its numerator is kept over 2 x M x N. Here 5/6 is 10/12, the
  // denominator is 2 x 3 x 4 = 24, and 10/24 reduces to 5/12.
  EXPECT_EQ(exact_text(Fraction{a.eer_numerator, 2 * Wide{a.mated} * a.non_mated}), "5/12");
  // No row reaches the target, so all 3 mated weights count as falsely rejected, which is the FNMR
  // of 1.
  EXPECT_EQ(a.false_non_matches[0], 3U);
  EXPECT_EQ(a.false_matches_at_threshold[0], 2U);
  EXPECT_EQ(a.false_non_matches_at_threshold[0], 1U);
  // w = (1, 1, 1): the data itself. Rows: 0 (0, 4/4), 1 (0, 3/4), 2 (1/3, 2/4), 3 (1/3, 1/4),
  // 4 (2/3, 1/4): t1 = code 2 (5/6), t2 = code 3 (7/12): the EER is 7/24.
  const Replicate b = weighed({1, 1, 1});
  EXPECT_EQ(b.mated, 3U);
  EXPECT_EQ(b.non_mated, 4U);
  EXPECT_EQ(exact_text(Fraction{b.eer_numerator, 2 * Wide{b.mated} * b.non_mated}), "7/24");
  EXPECT_EQ(b.false_matches_at_threshold[0], 2U);
  EXPECT_EQ(b.false_non_matches_at_threshold[0], 1U);
  // w = (0, 3, 0): every non-mated pair holds subject 0 or 2: degenerate.
  const Replicate c = weighed({0, 3, 0});
  EXPECT_EQ(c.mated, 3U);
  EXPECT_EQ(c.non_mated, 0U);
  // Without non-mated weight FMR would divide by 0, so one empty side is enough to make a
  // replicate degenerate, whatever the other holds.
  EXPECT_TRUE(c.degenerate());
  // w = (0, 1, 2): mated 1 (code 4) + 2 (code 1) = 3; non-mated (1, 0), (0, 1), (2, 0), (0, 2)
  // all hold subject 0: degenerate too.
  EXPECT_TRUE(weighed({0, 1, 2}).degenerate());
}

TEST(Bootstrap, DrawsEverySubjectCountOnce) {
  std::vector<std::uint32_t> first(5);
  std::vector<std::uint32_t> again(5);
  std::vector<std::uint32_t> other(5);
  draw_weights(3, 11, first);
  draw_weights(3, 11, again);
  // As many subjects are drawn, with replacement, as there are, so the counts sum to 5 even when
  // some subjects get 0.
  EXPECT_EQ(std::accumulate(first.begin(), first.end(), 0U), 5U);
  // The draw depends on the seed and the replicate's number alone. That lets threads take
  // replicates in any order and still get the same values.
  EXPECT_EQ(first, again);
  bool any_differs = false;
  // Two replicates may draw the same counts by chance, so it is enough that one of the eight
  // differs from `first`.
  for (std::uint64_t r = 0; r < 8; ++r) {
    draw_weights(3, r, other);
    any_differs = any_differs || other != first;
  }
  EXPECT_TRUE(any_differs);
}

// A random dataset: mated comparisons of each subject, non-mated ones of random pairs.
std::vector<Comparison> random_comparisons(std::uint32_t subjects, std::uint32_t codes,
                                           std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Comparison> comparisons;
  for (std::size_t i = 0; i < count; ++i) {
    const auto probe = static_cast<std::uint32_t>(random() % subjects);
    const bool mated = random() % 4 == 0;
    auto other = static_cast<std::uint32_t>(random() % subjects);
    // A non-mated comparison needs two different subjects, so a draw of the probe itself moves on
    // to the next, wrapping at the end. This needs at least 2 subjects.
    if (!mated && other == probe) {
      other = (other + 1) % subjects;
    }
    // Mated scores lean high, so that the curve has an EER inside.
    const auto base = static_cast<std::uint32_t>(random() % codes);
    const std::uint32_t code = mated ? std::max(base, static_cast<std::uint32_t>(random() % codes))
                                     : std::min(base, static_cast<std::uint32_t>(random() % codes));
    comparisons.push_back(Comparison{code, mated, probe, mated ? probe : other});
  }
  return comparisons;
}

// Compares the counts themselves, not rates derived from them. They are integers, so replicates
// from different thread counts must match exactly and no tolerance is needed.
bool same(const Replicate& a, const Replicate& b) {
  return a.mated == b.mated && a.non_mated == b.non_mated && a.eer_numerator == b.eer_numerator &&
         a.false_non_matches == b.false_non_matches &&
         a.false_matches_at_threshold == b.false_matches_at_threshold &&
         a.false_non_matches_at_threshold == b.false_non_matches_at_threshold;
}

TEST(Bootstrap, SameReplicatesAtEveryThreadCountAndAsOneByOne) {
  const ScoredComparisons data = scored(random_comparisons(40, 300, 6000, 1), 40, 300);
  BootstrapPlan plan;
  plan.replicates = 203;  // not a whole number of passes
  plan.seed = 0xfeedfacecafebeefU;
  // Empty entries stand for targets without a threshold, and 200 appears twice, so two targets at
  // one code are covered too.
  plan.full_thresholds = {120, 150, std::nullopt, 200, 200, std::nullopt};
  std::string error;
  std::vector<Replicate> one;
  plan.threads = 1;
  ASSERT_TRUE(run_replicates(data, plan, one, error)) << error;
  for (const unsigned threads : {2U, 7U}) {
    std::vector<Replicate> many;
    plan.threads = threads;
    ASSERT_TRUE(run_replicates(data, plan, many, error)) << error;
    // Checked with ASSERT because the loop below indexes both vectors by the same r.
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t r = 0; r < one.size(); ++r) {
      EXPECT_TRUE(same(one[r], many[r])) << "replicate " << r << " at " << threads;
    }
  }
  // Each replicate as the one-replicate path weighs its own draw.
  std::vector<std::uint32_t> weights(data.subjects);
  // The first and the last replicate, and two neighbours on either side of a multiple of 16.
  for (const std::uint64_t r : {0U, 15U, 16U, 202U}) {
    draw_weights(plan.seed, r, weights);
    Replicate alone;
    ASSERT_TRUE(weigh_replicate(data, plan, weights, alone, error)) << error;
    EXPECT_TRUE(same(alone, one[r])) << "replicate " << r;
  }
}

TEST(Bootstrap, EveryWeightOneIsTheReportItself) {
  // The report's own rates (RateAccumulator over the table) against the replicate of weights 1,
  // on data whose scores are spread over a few codes and over many, with the codes mapped from
  // the scores the table holds.
  for (const auto& [subjects, codes, count] :
       {std::tuple{6U, 8U, 300U}, std::tuple{40U, 5000U, 20000U}, std::tuple{3U, 2U, 40U}}) {
    const std::vector<Comparison> comparisons = random_comparisons(subjects, codes, count, codes);
    // The same comparisons go in twice: as counts per raw score in this table, from which the
    // report's rates come, and one by one in a log, from which the replicate is weighed.
    ScoreTable table;
    for (const Comparison& c : comparisons) {
      const std::size_t score = std::size_t{c.code} * 7;  // apart, in the order of the codes
      if (c.mated) {
        ++table.dense[score].mated;
      } else {
        ++table.dense[score].non_mated;
      }
    }
    std::vector<std::uint32_t> code_of;
    // Codes that the random data never drew have no score in the table, so `distinct` can be
    // smaller than `codes`. The rest are renumbered without gaps.
    const std::uint32_t distinct = score_codes(table, {}, code_of);
    std::vector<ComparisonLog> logs(1);
    for (const Comparison& c : comparisons) {
      if (c.mated) {
        // The log holds the raw score here, not the code; code_of translates it when the
        // comparisons are built. The factor 7 must match the one used for the table.
        logs[0].add_mated(c.code * 7, c.probe);
      } else {
        logs[0].add_non_mated(c.code * 7, c.probe, c.template_subject);
      }
    }
    std::vector<std::uint32_t> identity(subjects);
    std::iota(identity.begin(), identity.end(), 0);
    const ScoredComparisons data =
        build_scored_comparisons(logs, distinct, code_of, subjects, identity);
    const Rates rates = rates_of(table);
    BootstrapPlan plan;
    plan.full_thresholds = full_data_thresholds(data);
    Replicate replicate;
    std::string error;
    // With every weight 1 each mated comparison counts once and each non-mated one 1 x 1 = 1 time,
    // so the weighed counts are the plain ones.
    ASSERT_TRUE(
        weigh_replicate(data, plan, std::vector<std::uint32_t>(subjects, 1), replicate, error));
    ASSERT_TRUE(rates.eer.has_value());
    EXPECT_DOUBLE_EQ(value_of(Fraction{replicate.eer_numerator,
                                       2 * Wide{replicate.mated} * replicate.non_mated}),
                     rates.eer->value);
    for (std::size_t target = 0; target < kFmrTargets; ++target) {
      const FnmrAtFmr& point = rates.fnmr_at_fmr.at(target);
      EXPECT_EQ(replicate.false_non_matches.at(target), point.false_non_matches) << target;
      // A target may be out of reach on small data. The two paths must then agree that there is no
      // threshold before their counts at it are compared.
      ASSERT_EQ(plan.full_thresholds.at(target).has_value(), point.threshold.has_value());
      if (point.threshold) {
        EXPECT_EQ(replicate.false_matches_at_threshold.at(target), point.false_matches);
        // On unweighed data the threshold chosen again is the full data's own, so this count and
        // false_non_matches must both equal the report's.
        EXPECT_EQ(replicate.false_non_matches_at_threshold.at(target), point.false_non_matches);
      }
    }
  }
}

// The statistics of one weighting, by their definitions, straight from the comparisons.
struct Statistics {
  // Starts as true, so the early return for a resample with an empty side needs to set nothing.
  bool degenerate = true;
  double eer = 0;
  // Keeps the value 1 when no code of positive weight brings FMR down to 0.1.
  double fnmr = 1;              // at FMR 1e-1, threshold re-chosen
  double fmr_at_threshold = 0;  // at the full data's threshold
  double fnmr_at_threshold = 0;
};

// An independent reference for the bootstrap: it sums the weights per code, then walks the codes
// upwards as thresholds. Everything below the current code is rejected, so FNMR can only rise and
// FMR only fall along the way.
Statistics statistics_of(const std::vector<Comparison>& comparisons, std::uint32_t codes,
                         const std::vector<std::uint32_t>& w, std::uint32_t full_threshold) {
  // Weights per code: a mated comparison adds its subject's draws, a non-mated one the product of
  // both subjects' draws. These are small whole numbers, so the double sums are exact.
  std::vector<double> mated(codes, 0);
  std::vector<double> non_mated(codes, 0);
  for (const Comparison& c : comparisons) {
    (c.mated ? mated : non_mated)[c.code] +=
        c.mated ? w[c.probe] : double(w[c.probe]) * w[c.template_subject];
  }
  const double m = std::accumulate(mated.begin(), mated.end(), 0.0);
  const double n = std::accumulate(non_mated.begin(), non_mated.end(), 0.0);
  Statistics s;
  if (m == 0 || n == 0) {
    return s;
  }
  s.degenerate = false;
  double below_mated = 0;
  double below_non_mated = 0;
  bool have_t1 = false;
  bool have_t2 = false;
  double t1 = 0;
  double t2 = 0;
  bool reached = false;
  for (std::uint32_t code = 0; code < codes; ++code) {
    const double fnmr = below_mated / m;
    const double fmr = (n - below_non_mated) / n;
    // Taken before the test for positive weight, because the full data's threshold may be a code
    // that carries no weight in this resample and its rates are still needed.
    if (code == full_threshold) {
      s.fmr_at_threshold = fmr;
      s.fnmr_at_threshold = fnmr;
    }
    if (mated[code] + non_mated[code] > 0) {
      // t1 is overwritten until FNMR passes FMR, so it ends at the last code on that side, while
      // t2 keeps the first code where FNMR is at least FMR. With equal rates both are set from the
      // same code.
      if (fnmr <= fmr) {
        have_t1 = true;
        t1 = fnmr + fmr;
      }
      if (!have_t2 && fnmr >= fmr) {
        have_t2 = true;
        t2 = fnmr + fmr;
      }
      // FNMR rises with the code, so the first code to reach the target has the lowest FNMR. The
      // small tolerance keeps an FMR of exactly 0.1 from being lost to rounding.
      if (!reached && fmr * 10 <= 1 + 1e-12) {
        reached = true;
        s.fnmr = fnmr;
      }
    }
    // Added only after the rates were taken, since a comparison at the threshold itself is
    // accepted. Adding first would shift each rate by one code.
    below_mated += mated[code];
    below_non_mated += non_mated[code];
  }
  // The code with the smaller sum decides. With sums 5/6 and 7/12 the EER is 7/24. If FNMR never
  // catches up with FMR at a code that has weight, t1 stands alone.
  s.eer = std::min(t1, have_t2 ? t2 : t1) / 2;
  // The lowest code with weight has nothing below it: FNMR is 0 and FMR is 1, so t1 is set in each
  // resample that gets this far.
  EXPECT_TRUE(have_t1);
  return s;
}

// The value of 1-based rank `rank` of `values` weighed by `probability`, sorted.
double weighted_quantile(std::vector<std::pair<double, double>> values, double q) {
  std::sort(values.begin(), values.end());
  // The caller leaves out degenerate resamples, so the probabilities sum to less than 1 and are
  // divided by their total here. The quantile is thus one among usable resamples.
  double total = 0;
  for (const auto& [value, probability] : values) {
    total += probability;
  }
  double cumulative = 0;
  for (const auto& [value, probability] : values) {
    cumulative += probability / total;
    // The tolerance keeps a cumulative sum that should equal q, but falls just short through
    // rounding, from moving the result to the next value.
    if (cumulative >= q - 1e-12) {
      return value;
    }
  }
  // Reached only if rounding leaves the full sum below q; the largest value is then the answer.
  return values.back().first;
}

// The position of `value` among the distinct `support` values (sorted).
std::ptrdiff_t step_of(const std::vector<double>& support, double value) {
  // Searching from just below `value` lets one that lies a rounding error above a support point
  // still find that point instead of the next.
  const auto at = std::lower_bound(support.begin(), support.end(), value - 1e-12);
  return at - support.begin();
}

// With 4 subjects each possible resample can be listed, which gives the exact distribution of
// every statistic. The sampled intervals are then held against its 5 % and 95 % quantiles.
TEST(Bootstrap, IntervalsNearTheExactQuantilesOfEveryResample) {
  constexpr std::uint32_t kSubjects = 4;
  constexpr std::uint32_t kCodes = 12;
  constexpr std::uint32_t kFullThreshold = 7;
  std::vector<Comparison> comparisons;
  std::mt19937_64 random(5);
  for (std::uint32_t a = 0; a < kSubjects; ++a) {
    for (int i = 0; i < 3; ++i) {
      // Mated codes fall in 4 to 11 and non-mated ones in 0 to 8. They overlap from 4 to 8, so the
      // error rates vary between resamples.
      comparisons.push_back(Comparison{static_cast<std::uint32_t>(4 + random() % 8), true, a, a});
    }
    for (std::uint32_t b = 0; b < kSubjects; ++b) {
      // The test a != b sits in the loop condition, so a subject paired with itself adds nothing.
      // The 12 ordered pairs give 36 non-mated comparisons.
      for (int i = 0; a != b && i < 3; ++i) {
        comparisons.push_back(Comparison{static_cast<std::uint32_t>(random() % 9), false, a, b});
      }
    }
  }
  // Every resample: draw counts w summing to 4, of multinomial probability 4! / prod(w!) / 4^4.
  std::vector<std::pair<double, double>> eer;
  std::vector<std::pair<double, double>> fnmr;
  std::vector<std::pair<double, double>> fmr_at;
  std::vector<std::pair<double, double>> fnmr_at_threshold;
  const double factorial[] = {1, 1, 2, 6, 24};
  std::vector<std::uint32_t> w(kSubjects);
  // Three counts run freely and the fourth is what remains of 4, which visits each of the 35
  // possible count vectors once.
  for (w[0] = 0; w[0] <= 4; ++w[0]) {
    for (w[1] = 0; w[0] + w[1] <= 4; ++w[1]) {
      for (w[2] = 0; w[0] + w[1] + w[2] <= 4; ++w[2]) {
        w[3] = 4 - w[0] - w[1] - w[2];
        // The counts (1, 1, 1, 1) have probability 24/256, while (4, 0, 0, 0) has 24/24/256 =
        // 1/256.
        const double probability =
            24 / (factorial[w[0]] * factorial[w[1]] * factorial[w[2]] * factorial[w[3]]) / 256;
        const Statistics s = statistics_of(comparisons, kCodes, w, kFullThreshold);
        if (!s.degenerate) {
          eer.emplace_back(s.eer, probability);
          fnmr.emplace_back(s.fnmr, probability);
          fmr_at.emplace_back(s.fmr_at_threshold, probability);
          fnmr_at_threshold.emplace_back(s.fnmr_at_threshold, probability);
        }
      }
    }
  }
  const ScoredComparisons data = scored(comparisons, kSubjects, kCodes);
  BootstrapPlan plan;
  plan.replicates = 100000;
  plan.seed = 42;
  plan.threads = 4;
  // Must be the same code that statistics_of was given, or the two at-threshold statistics would
  // describe different thresholds.
  plan.full_thresholds[0] = kFullThreshold;
  std::vector<Replicate> replicates;
  std::string error;
  ASSERT_TRUE(run_replicates(data, plan, replicates, error)) << error;
  const Confidence confidence{900000};
  const BootstrapSummary summary = summarize(data, plan, replicates, confidence);
  EXPECT_EQ(summary.subjects, kSubjects);
  // The probability of a degenerate resample: the 4 of one subject only (no non-mated pair).
  EXPECT_NEAR(static_cast<double>(summary.degenerate) / static_cast<double>(plan.replicates),
              4.0 / 256, 0.003);
  // Compares positions among the values a statistic can take, not the values themselves: with so
  // few resamples the gaps between them are uneven, and no single numeric tolerance would suit all
  // four statistics.
  const auto check = [&](const char* name, const std::vector<std::pair<double, double>>& exact,
                         const std::optional<FractionInterval>& interval) {
    ASSERT_TRUE(interval.has_value()) << name;
    std::vector<double> support;
    for (const auto& [value, probability] : exact) {
      support.push_back(value);
    }
    std::sort(support.begin(), support.end());
    // The same rate reached through different resamples may differ in its last bits. Unless
    // merged, such copies would count as extra steps.
    support.erase(std::unique(support.begin(), support.end(),
                              [](double a, double b) { return std::abs(a - b) < 1e-12; }),
                  support.end());
    EXPECT_GT(support.size(), 3U) << name;  // a spread to test against
    const double low = weighted_quantile(exact, 0.05);
    const double high = weighted_quantile(exact, 0.95);
    // One step of leeway, because where the cumulative probability passes close to 0.05 or 0.95,
    // sampling may land on the neighbouring value.
    EXPECT_LE(std::abs(step_of(support, value_of(interval->low)) - step_of(support, low)), 1)
        << name << " low " << value_of(interval->low) << " exact " << low;
    EXPECT_LE(std::abs(step_of(support, value_of(interval->high)) - step_of(support, high)), 1)
        << name << " high " << value_of(interval->high) << " exact " << high;
  };
  check("eer", eer, summary.eer);
  check("fnmr", fnmr, summary.fnmr_at_fmr[0].fnmr);
  check("fmr_at_threshold", fmr_at, summary.fnmr_at_fmr[0].fmr_at_threshold);
  check("fnmr_at_threshold", fnmr_at_threshold, summary.fnmr_at_fmr[0].fnmr_at_threshold);
  // Only index 0 was given a full-data threshold, so the next target has no rate at threshold to
  // report.
  EXPECT_FALSE(summary.fnmr_at_fmr[1].fmr_at_threshold.has_value());
}

TEST(SubjectTable, ColumnsSumToTheTotalsAtTheThreshold) {
  const std::vector<Comparison> comparisons = random_comparisons(9, 50, 800, 3);
  const ScoredComparisons data = scored(comparisons, 9, 50);
  const std::vector<std::uint64_t> probes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The codes run from 0 to 49: threshold 0 accepts everything, 49 accepts only the highest code,
  // and 50 lies above them all and rejects everything.
  for (const std::uint32_t threshold : {0U, 17U, 49U, 50U}) {
    const std::vector<SubjectRow> rows = subject_table(data, threshold, probes);
    SubjectRow sum;
    for (const SubjectRow& row : rows) {
      sum.mated += row.mated;
      sum.false_non_matches += row.false_non_matches;
      sum.non_mated_as_probe += row.non_mated_as_probe;
      sum.false_matches_as_probe += row.false_matches_as_probe;
      sum.non_mated_as_template += row.non_mated_as_template;
      sum.false_matches_as_template += row.false_matches_as_template;
    }
    std::uint64_t mated = 0;
    std::uint64_t non_mated = 0;
    std::uint64_t false_non_matches = 0;
    std::uint64_t false_matches = 0;
    std::map<std::uint32_t, std::uint64_t> template_false_matches;
    for (const Comparison& c : comparisons) {
      (c.mated ? mated : non_mated) += 1;
      false_non_matches += c.mated && c.code < threshold ? 1 : 0;
      false_matches += !c.mated && c.code >= threshold ? 1 : 0;
      // Zero is added too, which creates an entry for each template subject met. A subject never
      // met reads as 0 below.
      template_false_matches[c.template_subject] += !c.mated && c.code >= threshold ? 1 : 0;
    }
    EXPECT_EQ(sum.mated, mated);
    EXPECT_EQ(sum.non_mated_as_probe, non_mated);
    // A non-mated comparison is counted in its probe's row and again in its template's, so each of
    // the two columns sums to the full number by itself.
    EXPECT_EQ(sum.non_mated_as_template, non_mated);
    EXPECT_EQ(sum.false_non_matches, false_non_matches) << threshold;
    EXPECT_EQ(sum.false_matches_as_probe, false_matches) << threshold;
    EXPECT_EQ(sum.false_matches_as_template, false_matches) << threshold;
    for (std::uint32_t s = 0; s < 9; ++s) {
      // The totals would still agree if counts were booked to the wrong subjects, so the template
      // column is also checked row by row.
      EXPECT_EQ(rows[s].false_matches_as_template, template_false_matches[s]);
      EXPECT_EQ(rows[s].probes, probes[s]);
    }
    if (threshold == 50) {
      EXPECT_EQ(sum.false_non_matches, mated);  // every comparison rejected
      EXPECT_EQ(sum.false_matches_as_probe, 0U);
    }
  }
}

TEST(SubjectTable, MostErrorsFirstTiesInSubjectOrder) {
  std::vector<SubjectRow> rows(5);
  rows[0].false_non_matches = 2;
  rows[1].false_non_matches = 5;
  rows[3].false_non_matches = 2;
  rows[4].false_matches_as_probe = 9;
  // Subject 1 leads with 5 errors, and 0 and 3 tie at 2 and keep their order. Subjects 2 and 4
  // have none in this column and are left out, though the limit of 10 has room for them.
  EXPECT_EQ(most_errors(rows, SubjectColumn::false_non_matches, 10),
            (std::vector<std::uint32_t>{1, 0, 3}));
  // A limit that falls inside a tie keeps the lower subject number, so the list is the same on
  // each run.
  EXPECT_EQ(most_errors(rows, SubjectColumn::false_non_matches, 2),
            (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(most_errors(rows, SubjectColumn::false_matches_as_probe, 10),
            (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(most_errors(rows, SubjectColumn::false_matches_as_template, 10).empty());
}

}  // namespace
}  // namespace qor4::eval
