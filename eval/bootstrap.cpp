#include "bootstrap.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "pair_draw.h"

namespace qor4::eval {

namespace {

// Replicates weighed in one pass over the comparisons: the pass reads each comparison once for
// all of them, with their weights side by side per subject.
constexpr std::size_t kLanes = 16;

constexpr std::array<std::uint64_t, kFmrTargets + 1> kPowersOfTen = [] {
  std::array<std::uint64_t, kFmrTargets + 1> powers{};
  std::uint64_t value = 1;
  for (std::uint64_t& power : powers) {
    power = value;
    value *= 10;
  }
  return powers;
}();

constexpr Wide kWeightLimit = Wide{1} << 63U;

// What the weight totals need: each subject's mated comparisons and each subject pair's
// non-mated ones.
struct PairCount {
  std::uint32_t probe;
  std::uint32_t template_subject;
  std::uint64_t count;
};
struct Totals {
  std::vector<std::uint64_t> mated_of_subject;
  std::vector<PairCount> non_mated_of_pair;
};

Totals totals_of(const ScoredComparisons& data) {
  Totals totals;
  totals.mated_of_subject.assign(data.subjects, 0);
  for (const std::uint32_t subject : data.mated_subjects) {
    ++totals.mated_of_subject[subject];
  }
  constexpr std::uint32_t kDensePairs = 2048;  // K x K counts in at most 16 MiB
  if (data.subjects <= kDensePairs) {
    std::vector<std::uint32_t> counts(std::size_t{data.subjects} * data.subjects, 0);
    // A pair's count past 2^32 - 1 is rare: the wraps are kept aside.
    std::unordered_map<std::size_t, std::uint64_t> overflow;
    for (const SubjectPair& pair : data.non_mated_pairs) {
      const std::size_t cell = std::size_t{pair.probe} * data.subjects + pair.template_subject;
      if (++counts[cell] == 0) {
        overflow[cell] += std::uint64_t{1} << 32U;
      }
    }
    for (std::size_t cell = 0; cell < counts.size(); ++cell) {
      const auto found = overflow.find(cell);
      const std::uint64_t count = counts[cell] + (found == overflow.end() ? 0 : found->second);
      if (count != 0) {
        totals.non_mated_of_pair.push_back(
            PairCount{static_cast<std::uint32_t>(cell / data.subjects),
                      static_cast<std::uint32_t>(cell % data.subjects), count});
      }
    }
    return totals;
  }
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  for (const SubjectPair& pair : data.non_mated_pairs) {
    ++counts[(std::uint64_t{pair.probe} << 32U) | pair.template_subject];
  }
  for (const auto& [key, count] : counts) {
    totals.non_mated_of_pair.push_back(
        PairCount{static_cast<std::uint32_t>(key >> 32U), static_cast<std::uint32_t>(key), count});
  }
  return totals;
}

// One replicate's running state along the rows.
struct Lane {
  std::uint64_t mated = 0;
  std::uint64_t non_mated = 0;
  std::uint64_t mated_below = 0;
  std::uint64_t non_mated_below = 0;
  // The EER is settled at the first row past FNMR <= FMR (t2 is then known too).
  bool eer_settled = false;
  bool have_t1 = false;
  bool have_t2 = false;
  Wide t1_sum = 0;  // fnm N + fm M at t1
  Wide t2_sum = 0;
  // Target i is reached at the first row with fm <= floor(N / 10^(i+1)), that is with
  // fm 10^(i+1) <= N.
  std::array<std::uint64_t, kFmrTargets> target_limits{};
  std::size_t reached = 0;
  std::uint64_t next_limit = 0;
};

void start_lane(Lane& lane) {
  for (std::size_t i = 0; i < kFmrTargets; ++i) {
    lane.target_limits.at(i) = lane.non_mated / kPowersOfTen.at(i + 1);
  }
  lane.next_limit = lane.target_limits[0];
}

// A row of the replicate at a score of positive weight, as RateAccumulator::add_row decides it.
inline void add_row(Lane& lane, Replicate& out) {
  const std::uint64_t false_matches = lane.non_mated - lane.non_mated_below;
  const std::uint64_t false_non_matches = lane.mated_below;
  if (!lane.eer_settled) {
    // FNMR rises and FMR falls along the rows: FNMR <= FMR holds on a prefix of them.
    const Wide fnmr_side = Wide{false_non_matches} * lane.non_mated;
    const Wide fmr_side = Wide{false_matches} * lane.mated;
    if (fnmr_side <= fmr_side) {
      lane.have_t1 = true;
      lane.t1_sum = fnmr_side + fmr_side;
    } else {
      lane.eer_settled = true;
    }
    if (!lane.have_t2 && fnmr_side >= fmr_side) {
      lane.have_t2 = true;
      lane.t2_sum = fnmr_side + fmr_side;
    }
  }
  while (false_matches <= lane.next_limit && lane.reached < kFmrTargets) {
    out.false_non_matches.at(lane.reached) = false_non_matches;
    ++lane.reached;
    lane.next_limit = lane.reached < kFmrTargets ? lane.target_limits.at(lane.reached) : 0;
  }
}

struct ThresholdAt {
  std::uint32_t code;
  std::size_t target;
};

// Weighs `lanes` replicates whose subject weights are weights[s * kLanes + lane].
bool weigh_lanes(const ScoredComparisons& data, const Totals& totals,
                 std::span<const ThresholdAt> thresholds, std::span<const std::uint32_t> weights,
                 std::size_t lanes, std::span<Replicate> out, std::string& error) {
  std::array<Lane, kLanes> state{};
  std::array<Wide, kLanes> mated_total{};
  std::array<Wide, kLanes> non_mated_total{};
  for (std::uint32_t s = 0; s < data.subjects; ++s) {
    const std::uint64_t count = totals.mated_of_subject[s];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      mated_total.at(lane) += Wide{count} * weights[s * kLanes + lane];
    }
  }
  for (const PairCount& pair : totals.non_mated_of_pair) {
    const std::uint32_t* a = &weights[std::size_t{pair.probe} * kLanes];
    const std::uint32_t* b = &weights[std::size_t{pair.template_subject} * kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      non_mated_total.at(lane) += Wide{pair.count} * (std::uint64_t{a[lane]} * b[lane]);
    }
  }
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    if (mated_total.at(lane) >= kWeightLimit || non_mated_total.at(lane) >= kWeightLimit) {
      error = "a bootstrap replicate's weight total exceeds 2^63";
      return false;
    }
    state.at(lane).mated = static_cast<std::uint64_t>(mated_total.at(lane));
    state.at(lane).non_mated = static_cast<std::uint64_t>(non_mated_total.at(lane));
    Replicate& replicate = out[lane];
    replicate = Replicate{};
    replicate.mated = state.at(lane).mated;
    replicate.non_mated = state.at(lane).non_mated;
    replicate.false_non_matches.fill(replicate.mated);
    start_lane(state.at(lane));
  }
  std::size_t next_threshold = 0;
  for (std::uint32_t code = 0; code < data.codes; ++code) {
    for (; next_threshold < thresholds.size() && thresholds[next_threshold].code == code;
         ++next_threshold) {
      const std::size_t target = thresholds[next_threshold].target;
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        out[lane].false_matches_at_threshold.at(target) =
            state.at(lane).non_mated - state.at(lane).non_mated_below;
        out[lane].false_non_matches_at_threshold.at(target) = state.at(lane).mated_below;
      }
    }
    std::array<std::uint64_t, kLanes> mated{};
    std::array<std::uint64_t, kLanes> non_mated{};
    for (std::uint64_t i = data.mated_starts[code]; i < data.mated_starts[code + 1]; ++i) {
      const std::uint32_t* w = &weights[std::size_t{data.mated_subjects[i]} * kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        mated.at(lane) += w[lane];
      }
    }
    for (std::uint64_t i = data.non_mated_starts[code]; i < data.non_mated_starts[code + 1]; ++i) {
      const SubjectPair pair = data.non_mated_pairs[i];
      const std::uint32_t* a = &weights[std::size_t{pair.probe} * kLanes];
      const std::uint32_t* b = &weights[std::size_t{pair.template_subject} * kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        non_mated.at(lane) += std::uint64_t{a[lane]} * b[lane];
      }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      Lane& running = state.at(lane);
      if ((mated.at(lane) | non_mated.at(lane)) != 0) {
        if (running.mated != 0 && running.non_mated != 0) {
          add_row(running, out[lane]);
        }
        running.mated_below += mated.at(lane);
        running.non_mated_below += non_mated.at(lane);
      }
    }
  }
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const Lane& running = state.at(lane);
    Replicate& replicate = out[lane];
    if (replicate.degenerate()) {
      continue;
    }
    // The row of the lowest weighted score has no false non-match, so t1 exists; t2 is t1
    // when no row reaches FNMR >= FMR. The EER is the smaller of the two FVC2000 midpoints.
    const Wide t2_sum = running.have_t2 ? running.t2_sum : running.t1_sum;
    replicate.eer_numerator = std::min(running.t1_sum, t2_sum);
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
  return weigh_lanes(data, totals_of(data), thresholds, table, 1, std::span(&replicate, 1), error);
}

bool run_replicates(const ScoredComparisons& data, const BootstrapPlan& plan,
                    std::vector<Replicate>& replicates, std::string& error) {
  replicates.assign(plan.replicates, Replicate{});
  const Totals totals = totals_of(data);
  const std::vector<ThresholdAt> thresholds = thresholds_of(plan);
  const std::uint64_t batches = (plan.replicates + kLanes - 1) / kLanes;
  std::atomic<std::uint64_t> next_batch{0};
  std::atomic<bool> failed{false};
  std::vector<std::string> errors(std::max(1U, plan.threads));
  const auto work = [&](std::size_t worker) {
    std::vector<std::uint32_t> draws(data.subjects);
    std::vector<std::uint32_t> table(std::size_t{data.subjects} * kLanes);
    for (std::uint64_t batch = next_batch++; batch < batches && !failed; batch = next_batch++) {
      const std::uint64_t first = batch * kLanes;
      const std::size_t lanes = std::min<std::uint64_t>(kLanes, plan.replicates - first);
      std::fill(table.begin(), table.end(), 0);
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        draw_weights(plan.seed, first + lane, draws);
        for (std::size_t s = 0; s < draws.size(); ++s) {
          table[s * kLanes + lane] = draws[s];
        }
      }
      if (!weigh_lanes(data, totals, thresholds, table, lanes,
                       std::span(replicates).subspan(first, lanes), errors[worker])) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t worker = 1; worker < errors.size(); ++worker) {
    threads.emplace_back(work, worker);
  }
  work(0);
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& message : errors) {
    if (!message.empty()) {
      error = message;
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
