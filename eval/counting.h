// Exact counting of scores: every distinct score text one threshold, the rates as integer counts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/log_line.h"

namespace qor4::eval {

struct Counts {
  std::uint64_t mated = 0;
  std::uint64_t non_mated = 0;
};

// A score outside the dense range, ordered by value.
struct ScoreKey {
  bool big = false;
  bool negative = false;
  std::int64_t millionths = 0;  // not big
  std::string digits;           // big: as Score::digits
};
bool operator<(const ScoreKey& a, const ScoreKey& b);
inline bool below_zero(const ScoreKey& key) {
  return key.big ? key.negative : key.millionths < 0;
}
ScoreKey key_of(const Score& score);
// The threshold's text as the log prints the score, without padding ("0.812345", "-12.345678").
void append_threshold(std::int64_t millionths, std::string& out);
void append_threshold(const ScoreKey& key, std::string& out);

// Scores from 0 to 1 (the algorithm's range) counted in an array indexed by millionths, the rest
// in an ordered map; memory grows with distinct scores only.
inline constexpr std::int64_t kDenseScores = 1000001;
struct ScoreTable {
  std::vector<Counts> dense = std::vector<Counts>(kDenseScores);
  std::map<ScoreKey, Counts> sparse;
};
Counts totals(const ScoreTable& table);
std::uint64_t distinct_scores(const ScoreTable& table);

// Every distinct score in increasing order, with its counts.
template <typename Visit>
void for_each_score(const ScoreTable& table, Visit&& visit) {
  auto sparse = table.sparse.begin();
  for (; sparse != table.sparse.end() && below_zero(sparse->first); ++sparse) {
    visit(sparse->first, sparse->second);
  }
  ScoreKey dense_key;
  for (std::int64_t i = 0; i < kDenseScores; ++i) {
    const Counts& counts = table.dense[static_cast<std::size_t>(i)];
    if (counts.mated != 0 || counts.non_mated != 0) {
      dense_key.millionths = i;
      visit(dense_key, counts);
    }
  }
  for (; sparse != table.sparse.end(); ++sparse) {
    visit(sparse->first, sparse->second);
  }
}

// One DET row: at `threshold`, the non-mated comparisons at or above it (false matches) and the
// mated ones below it (false non-matches), out of the totals.
struct DetRow {
  ScoreKey threshold;
  std::uint64_t false_matches = 0;
  std::uint64_t non_mated = 0;
  std::uint64_t false_non_matches = 0;
  std::uint64_t mated = 0;
};

// The DET rows of a table whose totals are `sum`, one per distinct score in increasing order: the
// one place their running counts are made. `rejected_mated` mated and `rejected_non_mated`
// non-mated attempts without a score are rejected at every threshold (a false non-match, or a
// true non-match).
template <typename Visit>
void for_each_det_row(const ScoreTable& table, const Counts& sum, Visit&& visit,
                      std::uint64_t rejected_mated = 0, std::uint64_t rejected_non_mated = 0) {
  DetRow row;
  row.non_mated = sum.non_mated + rejected_non_mated;
  row.mated = sum.mated + rejected_mated;
  std::uint64_t mated_below = 0;
  std::uint64_t non_mated_below = 0;
  for_each_score(table, [&](const ScoreKey& key, const Counts& counts) {
    row.threshold = key;
    row.false_matches = sum.non_mated - non_mated_below;
    row.false_non_matches = mated_below + rejected_mated;
    visit(static_cast<const DetRow&>(row));
    mated_below += counts.mated;
    non_mated_below += counts.non_mated;
  });
}

// The equal error rate as FVC2000 defines it, over the DET rows' thresholds.
struct Eer {
  std::string t1;
  std::string t2;
  std::uint64_t t1_false_non_matches = 0;
  std::uint64_t t1_false_matches = 0;
  std::uint64_t t2_false_non_matches = 0;
  std::uint64_t t2_false_matches = 0;
  double low = 0;
  double high = 0;
  double value = 0;
};

// FNMR at the smallest threshold whose FMR is at most `fmr` (10^-exponent).
struct FnmrAtFmr {
  int exponent = 1;
  std::optional<std::string> threshold;  // none: no threshold reaches it (FNMR 1)
  std::uint64_t false_non_matches = 0;
  std::uint64_t false_matches = 0;
  double fnmr = 1;
  bool supported = false;  // at least 3 * 10^exponent non-mated comparisons (rule of three)
};
inline constexpr int kFmrTargets = 6;
// 10^exponent, for exponents 0 .. kFmrTargets: the FMR targets' denominators.
constexpr std::uint64_t power_of_ten(std::size_t exponent) {
  std::uint64_t value = 1;
  for (std::size_t i = 0; i < exponent; ++i) {
    value *= 10;
  }
  return value;
}

struct Rates {
  std::uint64_t mated = 0;
  std::uint64_t non_mated = 0;
  std::optional<Eer> eer;  // none without mated or non-mated comparisons
  std::array<FnmrAtFmr, kFmrTargets> fnmr_at_fmr{};
};

// The FNMR at FMR <= 10^-exponent of `rates` (exponent 1 to kFmrTargets).
inline const FnmrAtFmr& fnmr_at(const Rates& rates, int exponent) {
  return rates.fnmr_at_fmr.at(static_cast<std::size_t>(exponent - 1));
}

// Takes the DET rows in increasing order of threshold; `false_matches` counts the non-mated
// comparisons at or above the threshold, `false_non_matches` the mated ones below it.
class RateAccumulator {
 public:
  RateAccumulator(std::uint64_t mated, std::uint64_t non_mated);
  void add_row(const ScoreKey& threshold, std::uint64_t false_matches,
               std::uint64_t false_non_matches);
  [[nodiscard]] Rates finish() const;

 private:
  Rates rates_;
  bool have_t1_ = false;
  bool have_t2_ = false;
  ScoreKey t1_;
  std::uint64_t t1_fm_ = 0;
  std::uint64_t t1_fnm_ = 0;
  ScoreKey t2_;
  std::uint64_t t2_fm_ = 0;
  std::uint64_t t2_fnm_ = 0;
  std::size_t reached_ = 0;  // the FMR targets reached, the first ones
};

// The rates of a table; `rejected_mated` mated and `rejected_non_mated` non-mated attempts
// without a score are added as rejected at every threshold (the generalized rates).
Rates rates_of(const ScoreTable& table, std::uint64_t rejected_mated = 0,
               std::uint64_t rejected_non_mated = 0);

// The score distributions: 100 bins of 0.01 over [0, 1] (bin i holds [i/100, (i+1)/100), the
// last one also 1), and the scores below 0 and above 1.
inline constexpr int kBins = 100;
struct Histogram {
  std::array<Counts, kBins> bins{};
  Counts below;
  Counts above;
};
Histogram histogram_of(const ScoreTable& table);
// Bin i's edges as decimal text: "0.00", "0.01", ...
std::string bin_edge(int i);

}  // namespace qor4::eval
