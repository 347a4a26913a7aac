/*
 * Computes confidence intervals for a rate k/n from quantiles of the beta distribution, and the
 * ranks that bound a percentile interval. The confidence stays an integer count of millionths from
 * parsing onwards; it becomes a double only as a probability for the quantile, while the ranks are
 * worked out wholly in integers.
 */
#include "eval/intervals.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/beta.hpp>

namespace qor4::eval {

namespace {

__extension__ using Wide = unsigned __int128;

// Errors set errno instead of throwing; the arguments given are always in the domain (a, b > 0,
// p in (0, 1)).
using Quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
    boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>>;

double beta_quantile(std::uint64_t a, std::uint64_t b, double p) {
  return boost::math::ibeta_inv(static_cast<double>(a), static_cast<double>(b), p, Quiet());
}

// ceil(count * numerator / (2 * 10^6)), at least 1.
std::uint64_t rank_of(std::uint64_t count, std::uint64_t numerator) {
  // Widened first, as a large count times a numerator of up to 2 * 10^6 may pass 64 bits. With
  // 1000 values at 0.95 the numerators 50000 and 1950000 give the ranks 25 and 975.
  const Wide scaled = Wide{count} * numerator;
  const Wide denominator = Wide{2} * kMillionths;
  const Wide rank = (scaled + denominator - 1) / denominator;
  return rank < 1 ? 1 : static_cast<std::uint64_t>(rank);
}

}  // namespace

std::optional<Confidence> parse_confidence(std::string_view text) {
  constexpr std::string_view kLead = "0.";
  constexpr std::size_t kPlaces = 6;
  if (!text.starts_with(kLead) || text.size() == kLead.size() ||
      text.size() > kLead.size() + kPlaces) {
    return std::nullopt;
  }
  std::uint32_t millionths = 0;
  std::size_t places = 0;
  for (const char digit : text.substr(kLead.size())) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    millionths = millionths * 10 + static_cast<std::uint32_t>(digit - '0');
    ++places;
  }
  // Pads to six places: "0.95" reads as 95 after two digits and becomes 950000 after four more
  // steps.
  for (; places < kPlaces; ++places) {
    millionths *= 10;
  }
  if (millionths == 0) {
    return std::nullopt;
  }
  return Confidence{millionths};
}

double value_of(Confidence confidence) {
  return static_cast<double>(confidence.millionths) / kMillionths;
}

// Needs k <= n, since n - k is unsigned. At k = 0 or k = n one beta parameter would be 0, so that
// end keeps the default 0 or 1 of Interval. For k = 0, n = 10 at 0.95, low is 0 and high is the
// 0.975 quantile of Beta(1, 10), about 0.3085.
Interval clopper_pearson(std::uint64_t k, std::uint64_t n, Confidence confidence) {
  // a/2 = (10^6 - C) / (2 10^6), exactly representable as the quotient of two small integers.
  const double half_alpha =
      static_cast<double>(kMillionths - confidence.millionths) / (2.0 * kMillionths);
  Interval interval;
  if (k > 0) {
    interval.low = beta_quantile(k, n - k + 1, half_alpha);
  }
  if (k < n) {
    interval.high = beta_quantile(
        k + 1, n - k,
        static_cast<double>(kMillionths + confidence.millionths) / (2.0 * kMillionths));
  }
  return interval;
}

double upper_bound(std::uint64_t k, std::uint64_t n, Confidence confidence) {
  // The whole error lies in one tail, so the quantile is taken at C itself: k = 0, n = 10 at 0.95
  // gives about 0.259, below the two-sided 0.3085.
  return k >= n ? 1.0 : beta_quantile(k + 1, n - k, value_of(confidence));
}

RankPair percentile_ranks(std::uint64_t count, Confidence confidence) {
  return RankPair{rank_of(count, kMillionths - confidence.millionths),
                  rank_of(count, kMillionths + confidence.millionths)};
}

}  // namespace qor4::eval
