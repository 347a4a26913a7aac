// Exact binomial intervals of a rate k/n (Clopper-Pearson) at a confidence given as a decimal of
// at most six places, and the confidence's own integer form for the ranks of bootstrap intervals.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qor4::eval {

// A confidence C in (0, 1) as an integer count of millionths, read from its decimal digits so
// that no rounding enters the ranks computed from it.
struct Confidence {
  std::uint32_t millionths = 950000;
};
inline constexpr std::uint32_t kMillionths = 1000000;
// "0.95", "0.9", "0.999999": a "0." and one to six digits, not all zero; none otherwise.
std::optional<Confidence> parse_confidence(std::string_view text);
double value_of(Confidence confidence);

struct Interval {
  double low = 0;
  double high = 1;
};

// The two-sided Clopper-Pearson interval of k/n (k <= n, n >= 1) at `confidence`, a = 1 - C:
// low the a/2 quantile of Beta(k, n-k+1) (0 when k = 0), high the 1-a/2 quantile of
// Beta(k+1, n-k) (1 when k = n).
Interval clopper_pearson(std::uint64_t k, std::uint64_t n, Confidence confidence);
// The one-sided upper bound of k/n at `confidence`: the C quantile of Beta(k+1, n-k) (1 when
// k = n).
double upper_bound(std::uint64_t k, std::uint64_t n, Confidence confidence);

// The 1-based ranks among `count` sorted values of the ends of a percentile interval at
// `confidence`: max(1, ceil(count (1 - C) / 2)) and max(1, ceil(count (1 + C) / 2)), in integers.
struct RankPair {
  std::uint64_t low = 1;
  std::uint64_t high = 1;
};
RankPair percentile_ranks(std::uint64_t count, Confidence confidence);

}  // namespace qor4::eval
