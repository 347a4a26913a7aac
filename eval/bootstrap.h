// The subject bootstrap: replicates that draw K subjects with replacement (SplitMix64 from the
// state mix64(seed ^ mix64(r)), each draw the bounded draw of pair_draw.h), weigh each comparison
// by its subjects' draw counts (mated w(s), non-mated w(a) x w(b)) and compute the report's
// statistics on the weighted DET rows as exact fractions; percentile intervals of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eval/counting.h"
#include "eval/exact_fraction.h"
#include "eval/intervals.h"
#include "eval/scored_comparisons.h"

namespace qor4::eval {

// What the replicates compute beyond the data: per FMR target, the score code of its threshold
// on the full data (none: the target has none).
struct BootstrapPlan {
  std::uint64_t replicates = 0;
  std::uint64_t seed = 0;
  unsigned threads = 1;
  std::array<std::optional<std::uint32_t>, kFmrTargets> full_thresholds{};
};

// One replicate's counts: its weight totals and the numerators of its statistics.
struct Replicate {
  std::uint64_t mated = 0;      // M, the sum of the mated weights
  std::uint64_t non_mated = 0;  // N
  Wide eer_numerator = 0;       // the EER is eer_numerator / (2 M N)
  // Per FMR target: the false non-matches at the threshold chosen on the replicate's rows (M
  // when none), and the false matches and false non-matches at the full data's threshold.
  std::array<std::uint64_t, kFmrTargets> false_non_matches{};
  std::array<std::uint64_t, kFmrTargets> false_matches_at_threshold{};
  std::array<std::uint64_t, kFmrTargets> false_non_matches_at_threshold{};
  [[nodiscard]] bool degenerate() const { return mated == 0 || non_mated == 0; }
};

// The score code of each FMR target's threshold on the data itself (every weight 1; none: no
// threshold reaches the target), as the report chooses it.
std::array<std::optional<std::uint32_t>, kFmrTargets> full_data_thresholds(
    const ScoredComparisons& data);

// Subject s's draw count in replicate `replicate` of `seed` (K = weights.size() draws).
void draw_weights(std::uint64_t seed, std::uint64_t replicate, std::span<std::uint32_t> weights);

// One replicate with the given subject weights (weights.size() == data.subjects); false, with
// `error`, when a weight total does not fit in 63 bits.
bool weigh_replicate(const ScoredComparisons& data, const BootstrapPlan& plan,
                     std::span<const std::uint32_t> weights, Replicate& replicate,
                     std::string& error);
// Every replicate of the plan, replicate r at index r, on plan.threads threads; the same values
// at every thread count.
bool run_replicates(const ScoredComparisons& data, const BootstrapPlan& plan,
                    std::vector<Replicate>& replicates, std::string& error);

struct FractionInterval {
  Fraction low;
  Fraction high;
};
struct TargetIntervals {
  int exponent = 1;
  std::optional<FractionInterval> fnmr;
  std::optional<FractionInterval> fmr_at_threshold;   // none: no full-data threshold, or all
  std::optional<FractionInterval> fnmr_at_threshold;  // replicates degenerate
};
struct BootstrapSummary {
  std::uint64_t replicates = 0;
  std::uint64_t seed = 0;
  std::uint32_t subjects = 0;
  std::uint64_t degenerate = 0;
  std::optional<FractionInterval> eer;
  std::array<TargetIntervals, kFmrTargets> fnmr_at_fmr{};
};
// The percentile intervals at `confidence` of the non-degenerate replicates' statistics.
BootstrapSummary summarize(const ScoredComparisons& data, const BootstrapPlan& plan,
                           std::span<const Replicate> replicates, Confidence confidence);

// The interval of `values` (unsorted, exact): the values of ranks percentile_ranks(size).
std::optional<FractionInterval> percentile_interval(std::vector<Fraction> values,
                                                    Confidence confidence);

}  // namespace qor4::eval
