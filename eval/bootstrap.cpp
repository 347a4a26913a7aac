#include "eval/bootstrap.h"

#include <algorithm>
#include <atomic>

#include "eval/pair_draw.h"
#include "task_pool/task_pool.h"

namespace qor4::eval {

namespace {

// Replicates weighed in one pass over the comparisons: the pass reads each comparison once for
// all of them, with their weights side by side per subject.
constexpr std::size_t kLanes = 16;

// The codes of a block: the pass sums each block's weights for every lane, and a lane's rows are
// then found by searching the blocks' boundaries and reading the one or two blocks that hold
// them, so that the pass itself does no work per code.
constexpr std::uint32_t kBlockCodes = 256;

// Per boundary j (the first code of block j; j = blocks is past the last code) and lane, the
// weights of the scores below it: [j * kLanes + lane].
struct Boundaries {
  std::size_t blocks = 0;
  std::vector<std::uint64_t> mated_below;
  std::vector<std::uint64_t> non_mated_below;
};

// Whether no sum of the pass can pass 2^63 - 1: every product of two weights at most heaviest^2.
bool sums_fit(const ScoredComparisons& data, std::span<const std::uint32_t> weights) {
  const std::uint32_t heaviest =
      weights.empty() ? 0 : *std::max_element(weights.begin(), weights.end());
  const Wide comparisons = Wide{data.mated_subjects.size()} + data.non_mated_pairs.size();
  return comparisons * heaviest * heaviest < (Wide{1} << 63U);
}

// Subject s's weights in the replicates of a pass, side by side.
std::span<const std::uint32_t, kLanes> lanes_of(std::span<const std::uint32_t> weights,
                                                std::size_t subject) {
  return std::span<const std::uint32_t, kLanes>(weights.subspan(subject * kLanes, kLanes));
}

void sum_blocks(const ScoredComparisons& data, std::span<const std::uint32_t> weights,
                Boundaries& boundaries) {
  boundaries.blocks = (std::size_t{data.codes} + kBlockCodes - 1) / kBlockCodes;
  boundaries.mated_below.assign((boundaries.blocks + 1) * kLanes, 0);
  boundaries.non_mated_below.assign((boundaries.blocks + 1) * kLanes, 0);
  std::array<std::uint64_t, kLanes> mated{};
  std::array<std::uint64_t, kLanes> non_mated{};
  for (std::size_t block = 0; block < boundaries.blocks; ++block) {
    const std::size_t first = block * kBlockCodes;
    const std::size_t end = std::min<std::size_t>(first + kBlockCodes, data.codes);
    for (std::uint64_t i = data.mated_starts[first]; i < data.mated_starts[end]; ++i) {
      const auto w = lanes_of(weights, data.mated_subjects[i]);
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        mated[lane] += w[lane];
      }
    }
    for (std::uint64_t i = data.non_mated_starts[first]; i < data.non_mated_starts[end]; ++i) {
      const SubjectPair pair = data.non_mated_pairs[i];
      const auto a = lanes_of(weights, pair.probe);
      const auto b = lanes_of(weights, pair.template_subject);
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uint64_t product = static_cast<std::uint64_t>(a[lane]) * b[lane];
        non_mated[lane] += product;
      }
    }
    std::copy(mated.begin(), mated.end(), &boundaries.mated_below[(block + 1) * kLanes]);
    std::copy(non_mated.begin(), non_mated.end(),
              &boundaries.non_mated_below[(block + 1) * kLanes]);
  }
}

// A DET row of one replicate: at a score code of positive weight, the false non-matches (mated
// weight below it) and false matches (non-mated weight at or above it).
struct Row {
  std::uint32_t code = 0;
  std::uint64_t false_non_matches = 0;
  std::uint64_t false_matches = 0;
};

// The rows of one lane, found through the block boundaries.
class LaneRows {
 public:
  LaneRows(const ScoredComparisons& data, std::span<const std::uint32_t> weights,
           const Boundaries& boundaries, std::size_t lane)
      : data_(data),
        weights_(weights),
        boundaries_(boundaries),
        lane_(lane),
        mated_(boundaries.mated_below[boundaries.blocks * kLanes + lane]),
        non_mated_(boundaries.non_mated_below[boundaries.blocks * kLanes + lane]) {}
  [[nodiscard]] std::uint64_t mated() const { return mated_; }
  [[nodiscard]] std::uint64_t non_mated() const { return non_mated_; }

  // The first row where `holds`, a condition on (false non-matches, false matches) that once
  // true stays true along the rows (false non-matches rise, false matches fall).
  template <typename Holds>
  std::optional<Row> first_where(Holds&& holds) {
    // The first boundary where it holds: every row from there on holds it, and no row before
    // the block that ends there.
    std::size_t low = 0;
    std::size_t high = boundaries_.blocks + 1;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (holds(mated_below(middle), non_mated_ - non_mated_below(middle))) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    if (low > boundaries_.blocks) {
      return std::nullopt;
    }
    for (std::size_t block = low == 0 ? 0 : low - 1; block < boundaries_.blocks; ++block) {
      if (!weighed(block)) {
        continue;
      }
      read_block(block);
      for (const Row& row : rows_) {
        if (holds(row.false_non_matches, row.false_matches)) {
          return row;
        }
      }
    }
    return std::nullopt;
  }

  // The last row at a code below `code`.
  std::optional<Row> last_before(std::uint64_t code) {
    const std::size_t blocks_below = std::min<std::uint64_t>(
        code / kBlockCodes + (code % kBlockCodes != 0 ? 1 : 0), boundaries_.blocks);
    for (std::size_t block = blocks_below; block-- > 0;) {
      if (!weighed(block)) {
        continue;
      }
      read_block(block);
      for (std::size_t i = rows_.size(); i-- > 0;) {
        if (rows_[i].code < code) {
          return rows_[i];
        }
      }
    }
    return std::nullopt;
  }

  // The weights of the scores below `code`: (mated, non-mated).
  std::pair<std::uint64_t, std::uint64_t> below(std::uint32_t code) {
    const std::size_t block = code / kBlockCodes;
    std::uint64_t mated_weight = mated_below(block);
    std::uint64_t non_mated_weight = non_mated_below(block);
    for (auto at = static_cast<std::uint32_t>(block * kBlockCodes); at < code; ++at) {
      const auto [m, n] = code_weights(at);
      mated_weight += m;
      non_mated_weight += n;
    }
    return {mated_weight, non_mated_weight};
  }

 private:
  [[nodiscard]] std::uint64_t mated_below(std::size_t boundary) const {
    return boundaries_.mated_below[boundary * kLanes + lane_];
  }
  [[nodiscard]] std::uint64_t non_mated_below(std::size_t boundary) const {
    return boundaries_.non_mated_below[boundary * kLanes + lane_];
  }
  [[nodiscard]] bool weighed(std::size_t block) const {
    return mated_below(block + 1) != mated_below(block) ||
           non_mated_below(block + 1) != non_mated_below(block);
  }
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> code_weights(std::uint32_t code) const {
    std::uint64_t mated_weight = 0;
    std::uint64_t non_mated_weight = 0;
    for (std::uint64_t i = data_.mated_starts[code]; i < data_.mated_starts[code + 1]; ++i) {
      mated_weight += weights_[std::size_t{data_.mated_subjects[i]} * kLanes + lane_];
    }
    for (std::uint64_t i = data_.non_mated_starts[code]; i < data_.non_mated_starts[code + 1];
         ++i) {
      const SubjectPair pair = data_.non_mated_pairs[i];
      non_mated_weight += std::uint64_t{weights_[std::size_t{pair.probe} * kLanes + lane_]} *
                          weights_[std::size_t{pair.template_subject} * kLanes + lane_];
    }
    return {mated_weight, non_mated_weight};
  }
  void read_block(std::size_t block) {
    rows_.clear();
    std::uint64_t mated_weight = mated_below(block);
    std::uint64_t non_mated_weight = non_mated_below(block);
    const std::size_t first = block * kBlockCodes;
    const std::size_t end = std::min<std::size_t>(first + kBlockCodes, data_.codes);
    for (std::size_t code = first; code < end; ++code) {
      const auto [m, n] = code_weights(static_cast<std::uint32_t>(code));
      if ((m | n) != 0) {
        rows_.push_back(
            Row{static_cast<std::uint32_t>(code), mated_weight, non_mated_ - non_mated_weight});
        mated_weight += m;
        non_mated_weight += n;
      }
    }
  }

  const ScoredComparisons& data_;
  std::span<const std::uint32_t> weights_;
  const Boundaries& boundaries_;
  std::size_t lane_;
  std::uint64_t mated_ = 0;
  std::uint64_t non_mated_ = 0;
  std::vector<Row> rows_;
};

struct ThresholdAt {
  std::uint32_t code;
  std::size_t target;
};

// One replicate's statistics from its rows, decided as RateAccumulator decides them.
void replicate_of(LaneRows& rows, std::span<const ThresholdAt> thresholds, Replicate& out) {
  out = Replicate{};
  out.mated = rows.mated();
  out.non_mated = rows.non_mated();
  out.false_non_matches.fill(out.mated);
  if (out.degenerate()) {
    return;
  }
  const std::uint64_t m = out.mated;
  const std::uint64_t n = out.non_mated;
  const auto sum = [m, n](const Row& row) {
    return Wide{row.false_non_matches} * n + Wide{row.false_matches} * m;
  };
  // t1: the last row with FNMR <= FMR (it holds on a prefix of the rows, and at the first row,
  // which has no false non-match); t2: the first row with FNMR >= FMR, or t1 when there is none.
  // The EER is the smaller of the two FVC2000 midpoints.
  const std::optional<Row> past_t1 = rows.first_where(
      [m, n](std::uint64_t fnm, std::uint64_t fm) { return Wide{fnm} * n > Wide{fm} * m; });
  const std::optional<Row> t1 = rows.last_before(past_t1 ? past_t1->code : ~std::uint64_t{0});
  const std::optional<Row> t2 = rows.first_where(
      [m, n](std::uint64_t fnm, std::uint64_t fm) { return Wide{fnm} * n >= Wide{fm} * m; });
  if (t1) {
    out.eer_numerator = std::min(sum(*t1), sum(t2 ? *t2 : *t1));
  }
  for (std::size_t target = 0; target < kFmrTargets; ++target) {
    const std::uint64_t limit = n / power_of_ten(target + 1);  // fm 10^(i+1) <= N
    const std::optional<Row> reached =
        rows.first_where([limit](std::uint64_t, std::uint64_t fm) { return fm <= limit; });
    if (reached) {
      out.false_non_matches.at(target) = reached->false_non_matches;
    }
  }
  for (const ThresholdAt& threshold : thresholds) {
    const auto [mated_below, non_mated_below] = rows.below(threshold.code);
    out.false_matches_at_threshold.at(threshold.target) = n - non_mated_below;
    out.false_non_matches_at_threshold.at(threshold.target) = mated_below;
  }
}

// Weighs `lanes` replicates whose subject weights are weights[s * kLanes + lane].
bool weigh_lanes(const ScoredComparisons& data, std::span<const ThresholdAt> thresholds,
                 std::span<const std::uint32_t> weights, std::size_t lanes, Boundaries& boundaries,
                 std::span<Replicate> out, std::string& error) {
  if (!sums_fit(data, weights)) {
    error = "a bootstrap replicate's weight sums may exceed 2^63";
    return false;
  }
  sum_blocks(data, weights, boundaries);
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    LaneRows rows(data, weights, boundaries, lane);
    replicate_of(rows, thresholds, out[lane]);
  }
  return true;
}

std::vector<ThresholdAt> thresholds_of(const BootstrapPlan& plan) {
  std::vector<ThresholdAt> thresholds;
  for (std::size_t target = 0; target < kFmrTargets; ++target) {
    if (plan.full_thresholds.at(target)) {
      thresholds.push_back(ThresholdAt{*plan.full_thresholds.at(target), target});
    }
  }
  std::sort(thresholds.begin(), thresholds.end(),
            [](const ThresholdAt& a, const ThresholdAt& b) { return a.code < b.code; });
  return thresholds;
}

}  // namespace

std::array<std::optional<std::uint32_t>, kFmrTargets> full_data_thresholds(
    const ScoredComparisons& data) {
  std::array<std::optional<std::uint32_t>, kFmrTargets> codes{};
  std::vector<std::uint32_t> table(std::size_t{data.subjects} * kLanes, 1);
  Boundaries boundaries;
  sum_blocks(data, table, boundaries);
  LaneRows rows(data, table, boundaries, 0);
  for (std::size_t target = 0; target < kFmrTargets; ++target) {
    const std::uint64_t limit = rows.non_mated() / power_of_ten(target + 1);
    const std::optional<Row> reached =
        rows.first_where([limit](std::uint64_t, std::uint64_t fm) { return fm <= limit; });
    if (reached) {
      codes.at(target) = reached->code;
    }
  }
  return codes;
}

void draw_weights(std::uint64_t seed, std::uint64_t replicate, std::span<std::uint32_t> weights) {
  std::fill(weights.begin(), weights.end(), 0);
  // The stream of replicate r is started as plan starts the stream of its probe r.
  SplitMix64 generator = probe_generator(seed, replicate);
  const auto subjects = static_cast<std::uint32_t>(weights.size());
  for (std::uint32_t draw = 0; draw < subjects; ++draw) {
    ++weights[bounded(generator, subjects)];
  }
}

bool weigh_replicate(const ScoredComparisons& data, const BootstrapPlan& plan,
                     std::span<const std::uint32_t> weights, Replicate& replicate,
                     std::string& error) {
  std::vector<std::uint32_t> table(std::size_t{data.subjects} * kLanes, 0);
  for (std::size_t s = 0; s < data.subjects; ++s) {
    table[s * kLanes] = weights[s];
  }
  const std::vector<ThresholdAt> thresholds = thresholds_of(plan);
  Boundaries boundaries;
  return weigh_lanes(data, thresholds, table, 1, boundaries, std::span(&replicate, 1), error);
}

bool run_replicates(const ScoredComparisons& data, const BootstrapPlan& plan,
                    std::vector<Replicate>& replicates, std::string& error) {
  replicates.assign(plan.replicates, Replicate{});
  const std::vector<ThresholdAt> thresholds = thresholds_of(plan);
  const std::uint64_t batches = (plan.replicates + kLanes - 1) / kLanes;
  const unsigned threads = std::max(1U, plan.threads);
  // What each thread owns: its draws, its pass's weights and boundaries, its first failure.
  struct Scratch {
    std::vector<std::uint32_t> draws;
    std::vector<std::uint32_t> table;
    Boundaries boundaries;
    std::string error;
  };
  std::vector<Scratch> scratch(threads);
  std::atomic<bool> failed{false};
  task_pool::run_tasks(threads, batches, [&](unsigned thread, std::size_t batch) {
    Scratch& own = scratch[thread];
    if (failed) {
      return;
    }
    own.draws.resize(data.subjects);
    own.table.assign(std::size_t{data.subjects} * kLanes, 0);
    const std::uint64_t first = batch * kLanes;
    const std::size_t lanes = std::min<std::uint64_t>(kLanes, plan.replicates - first);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      draw_weights(plan.seed, first + lane, own.draws);
      for (std::size_t s = 0; s < own.draws.size(); ++s) {
        own.table[s * kLanes + lane] = own.draws[s];
      }
    }
    if (!weigh_lanes(data, thresholds, own.table, lanes, own.boundaries,
                     std::span(replicates).subspan(first, lanes), own.error)) {
      failed = true;
    }
  });
  for (const Scratch& own : scratch) {
    if (!own.error.empty()) {
      error = own.error;
      return false;
    }
  }
  return true;
}

std::optional<FractionInterval> percentile_interval(std::vector<Fraction> values,
                                                    Confidence confidence) {
  if (values.empty()) {
    return std::nullopt;
  }
  std::sort(values.begin(), values.end(), less);
  const RankPair ranks = percentile_ranks(values.size(), confidence);
  return FractionInterval{values[std::min<std::size_t>(ranks.low, values.size()) - 1],
                          values[std::min<std::size_t>(ranks.high, values.size()) - 1]};
}

BootstrapSummary summarize(const ScoredComparisons& data, const BootstrapPlan& plan,
                           std::span<const Replicate> replicates, Confidence confidence) {
  BootstrapSummary summary;
  summary.replicates = plan.replicates;
  summary.seed = plan.seed;
  summary.subjects = data.subjects;
  std::vector<const Replicate*> kept;
  for (const Replicate& replicate : replicates) {
    if (replicate.degenerate()) {
      ++summary.degenerate;
    } else {
      kept.push_back(&replicate);
    }
  }
  const auto interval_of = [&](auto&& statistic) {
    std::vector<Fraction> values;
    values.reserve(kept.size());
    for (const Replicate* replicate : kept) {
      values.push_back(statistic(*replicate));
    }
    return percentile_interval(std::move(values), confidence);
  };
  summary.eer = interval_of([](const Replicate& r) {
    return Fraction{r.eer_numerator, Wide{2} * r.mated * r.non_mated};
  });
  for (std::size_t target = 0; target < kFmrTargets; ++target) {
    TargetIntervals& intervals = summary.fnmr_at_fmr.at(target);
    intervals.exponent = static_cast<int>(target) + 1;
    intervals.fnmr = interval_of([target](const Replicate& r) {
      return Fraction{r.false_non_matches.at(target), r.mated};
    });
    if (plan.full_thresholds.at(target)) {
      intervals.fmr_at_threshold = interval_of([target](const Replicate& r) {
        return Fraction{r.false_matches_at_threshold.at(target), r.non_mated};
      });
      intervals.fnmr_at_threshold = interval_of([target](const Replicate& r) {
        return Fraction{r.false_non_matches_at_threshold.at(target), r.mated};
      });
    }
  }
  return summary;
}

}  // namespace qor4::eval
