/*
 * Computes error rates from a table of scores. rates_of sums the table, gives the totals to a
 * RateAccumulator, feeds it the DET rows and lets finish derive the equal error rate. The rows
 * must come in rising order of threshold, because the accumulator keeps the first or last row that
 * meets a condition and never goes back. Rates are compared as 128-bit integer products, so
 * rounding cannot change which threshold is chosen; doubles serve only for the values reported.
 * The remaining functions order scores, write them as text and bin them.
 */
#include "eval/counting.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qor4::eval {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t kMillion = 1000000;

// An empty whole gives NaN rather than 0, so a rate over no comparisons cannot pass for a perfect
// one.
double ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? std::numeric_limits<double>::quiet_NaN()
                    : static_cast<double>(part) / static_cast<double>(whole);
}

// a/m + b/n compared as integers: a*n + b*m.
Wide scaled_sum(std::uint64_t a, std::uint64_t m, std::uint64_t b, std::uint64_t n) {
  // Both sums compared must share m and n, since the common denominator m*n is left out: 1/4 + 1/2
  // becomes 1*2 + 1*4 = 6, standing for 6/8.
  return Wide{a} * n + Wide{b} * m;
}

}  // namespace

bool operator<(const ScoreKey& a, const ScoreKey& b) {
  // Negative bigs, then numbers, then positive bigs; bigs of one sign by magnitude.
  const auto rank = [](const ScoreKey& key) { return key.big ? (key.negative ? 0 : 2) : 1; };
  if (rank(a) != rank(b)) {
    return rank(a) < rank(b);
  }
  if (!a.big) {
    return a.millionths < b.millionths;
  }
  // The longer digit string is the greater magnitude, which holds only without leading zeros:
  // "999" comes before "1000", though a bytewise comparison alone would say the opposite.
  const bool a_smaller_magnitude =
      a.digits.size() != b.digits.size() ? a.digits.size() < b.digits.size() : a.digits < b.digits;
  const bool equal = a.digits == b.digits;
  // Without this exit two equal negative keys would each come before the other through the
  // negation below, which breaks the strict ordering that sorted containers need.
  if (equal) {
    return false;
  }
  return a.negative ? !a_smaller_magnitude : a_smaller_magnitude;
}

ScoreKey key_of(const Score& score) {
  ScoreKey key;
  key.big = score.kind == Score::Kind::big;
  key.negative = score.negative;
  key.millionths = score.millionths;
  if (key.big) {
    key.digits = std::string(score.digits);
  }
  return key;
}

void append_threshold(std::int64_t millionths, std::string& out) {
  // The magnitude as unsigned, so that the most negative value is written too.
  const auto bits = static_cast<std::uint64_t>(millionths);
  // Negating in unsigned arithmetic avoids signed overflow: -1500000 becomes 1500000 and is
  // written "-1.500000", while 5 is written "0.000005".
  const std::uint64_t magnitude = millionths < 0 ? ~bits + 1U : bits;
  // Digits from the right: six decimals, the point, the whole part (at least one digit).
  std::array<char, 32> text{};
  std::size_t at = text.size();
  std::uint64_t rest = magnitude;
  for (int i = 0; i < 6; ++i) {
    text.at(--at) = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  text.at(--at) = '.';
  do {
    text.at(--at) = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (millionths < 0) {
    text.at(--at) = '-';
  }
  out.append(std::string_view(text.data(), text.size()).substr(at));
}

// A big key is written with its digits as stored, without the six decimals of the others.
void append_threshold(const ScoreKey& key, std::string& out) {
  if (!key.big) {
    append_threshold(key.millionths, out);
    return;
  }
  if (key.negative) {
    out.push_back('-');
  }
  out.append(key.digits);
}

Counts totals(const ScoreTable& table) {
  Counts sum;
  for_each_score(table, [&sum](const ScoreKey&, const Counts& counts) {
    sum.mated += counts.mated;
    sum.non_mated += counts.non_mated;
  });
  return sum;
}

std::uint64_t distinct_scores(const ScoreTable& table) {
  std::uint64_t count = 0;
  for_each_score(table, [&count](const ScoreKey&, const Counts&) { ++count; });
  return count;
}

// Every target starts as if all mated comparisons were rejected, so one that no row reaches keeps
// an FNMR of 1 (NaN without mated comparisons) and no threshold.
RateAccumulator::RateAccumulator(std::uint64_t mated, std::uint64_t non_mated) {
  rates_.mated = mated;
  rates_.non_mated = non_mated;
  for (int i = 0; i < kFmrTargets; ++i) {
    FnmrAtFmr& target = rates_.fnmr_at_fmr.at(static_cast<std::size_t>(i));
    target.exponent = i + 1;
    target.false_non_matches = mated;
    target.fnmr = ratio(mated, mated);
    // The target with exponent 3 is supported from 3 * 1000 = 3000 non-mated comparisons on.
    target.supported = Wide{non_mated} >= Wide{3} * power_of_ten(static_cast<std::size_t>(i) + 1);
  }
}

void RateAccumulator::add_row(const ScoreKey& threshold, std::uint64_t false_matches,
                              std::uint64_t false_non_matches) {
  // Both rates are multiplied by mated * non_mated to avoid dividing. With 10 mated and 100
  // non-mated, 2 false non-matches and 30 false matches give 200 against 300, so the row is a
  // candidate for t1. A row where both sides are equal can serve as t1 and t2.
  const Wide fnmr_side = Wide{false_non_matches} * rates_.non_mated;
  const Wide fmr_side = Wide{false_matches} * rates_.mated;
  // FNMR rises and FMR falls with the threshold: t1 is the last row with FNMR <= FMR, t2 the
  // first with FNMR >= FMR.
  if (fnmr_side <= fmr_side) {
    have_t1_ = true;
    t1_ = threshold;
    t1_fm_ = false_matches;
    t1_fnm_ = false_non_matches;
  }
  if (!have_t2_ && fnmr_side >= fmr_side) {
    have_t2_ = true;
    t2_ = threshold;
    t2_fm_ = false_matches;
    t2_fnm_ = false_non_matches;
  }
  // FMR falls with the threshold, so the targets are reached in order, the loosest first: the
  // ones not reached yet are those from reached_ on, and this row reaches a prefix of them.
  while (reached_ < rates_.fnmr_at_fmr.size() &&
         Wide{false_matches} * power_of_ten(reached_ + 1) <= Wide{rates_.non_mated}) {
    // One row can reach several targets: with 5000 non-mated, 5 false matches reach exponents 1 to
    // 3 (5 * 1000 <= 5000) but not 4. As reached_ only moves forward, a target keeps the lowest
    // threshold that meets it.
    FnmrAtFmr& target = rates_.fnmr_at_fmr.at(reached_);
    target.threshold.emplace();
    append_threshold(threshold, *target.threshold);
    target.false_matches = false_matches;
    target.false_non_matches = false_non_matches;
    target.fnmr = ratio(false_non_matches, rates_.mated);
    ++reached_;
  }
}

// Works on a copy and leaves the accumulator unchanged. The EER stays unset when either total is
// zero or no row was added.
Rates RateAccumulator::finish() const {
  Rates rates = rates_;
  if (rates.mated == 0 || rates.non_mated == 0 || (!have_t1_ && !have_t2_)) {
    return rates;
  }
  Eer eer;
  // If only one of the two rows was found, it stands in for the other as well.
  append_threshold(have_t1_ ? t1_ : t2_, eer.t1);
  eer.t1_false_matches = have_t1_ ? t1_fm_ : t2_fm_;
  eer.t1_false_non_matches = have_t1_ ? t1_fnm_ : t2_fnm_;
  append_threshold(have_t2_ ? t2_ : t1_, eer.t2);
  eer.t2_false_matches = have_t2_ ? t2_fm_ : t1_fm_;
  eer.t2_false_non_matches = have_t2_ ? t2_fnm_ : t1_fnm_;
  const std::uint64_t m = rates.mated;
  const std::uint64_t n = rates.non_mated;
  // The row with the smaller FNMR + FMR gives the EER, and a tie goes to t1. With 10 mated and 100
  // non-mated, t1 at 1 and 20 errors (FNMR, FMR) sums to 1*100 + 20*10 = 300 and t2 at 3 and 10 to
  // 400, so t1 gives 0.1 and 0.2, and the value is 0.15.
  if (scaled_sum(eer.t1_false_non_matches, m, eer.t1_false_matches, n) <=
      scaled_sum(eer.t2_false_non_matches, m, eer.t2_false_matches, n)) {
    eer.low = ratio(eer.t1_false_non_matches, m);
    eer.high = ratio(eer.t1_false_matches, n);
  } else {
    eer.low = ratio(eer.t2_false_matches, n);
    eer.high = ratio(eer.t2_false_non_matches, m);
  }
  eer.value = (eer.low + eer.high) / 2;
  rates.eer = eer;
  return rates;
}

// Rejected attempts have no score in the table, yet they enlarge the denominators. The same two
// numbers must go to the accumulator and to the row walk, or the rows and the totals would
// disagree.
Rates rates_of(const ScoreTable& table, std::uint64_t rejected_mated,
               std::uint64_t rejected_non_mated) {
  const Counts sum = totals(table);
  RateAccumulator accumulator(sum.mated + rejected_mated, sum.non_mated + rejected_non_mated);
  for_each_det_row(
      table, sum,
      [&accumulator](const DetRow& row) {
        accumulator.add_row(row.threshold, row.false_matches, row.false_non_matches);
      },
      rejected_mated, rejected_non_mated);
  return accumulator.finish();
}

Histogram histogram_of(const ScoreTable& table) {
  Histogram histogram;
  constexpr std::int64_t kBinWidth = kMillion / kBins;
  for (std::int64_t i = 0; i < kDenseScores; ++i) {
    const Counts& counts = table.dense[static_cast<std::size_t>(i)];
    // The index is capped so that scores at the upper end fall into the last bin instead of making
    // at() throw.
    Counts& bin = histogram.bins.at(
        static_cast<std::size_t>(std::min<std::int64_t>(i / kBinWidth, kBins - 1)));
    bin.mated += counts.mated;
    bin.non_mated += counts.non_mated;
  }
  for (const auto& [key, counts] : table.sparse) {
    Counts& side = below_zero(key) ? histogram.below : histogram.above;
    side.mated += counts.mated;
    side.non_mated += counts.non_mated;
  }
  return histogram;
}

std::string bin_edge(int i) {
  std::array<char, 16> text{};
  // The remainder is printed as two digits, which makes a correct decimal when kBins is 100: 7
  // gives "0.07" and 100 gives "1.00".
  const int length = std::snprintf(text.data(), text.size(), "%d.%02d", i / kBins, i % kBins);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace qor4::eval
