// Prints the Clopper-Pearson interval and the one-sided upper bound of each "k n" line of
// standard input at the confidence given as the one argument: "low high upper", 17 digits each,
// for the check against scipy (tests/eval_checks/intervals_against_scipy.py).
#include <cstdio>
#include <iostream>
#include <optional>

#include "eval/intervals.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    static_cast<void>(std::fputs("usage: interval_table CONFIDENCE <\"k n\" lines\n", stderr));
    return 2;
  }
  const std::optional<qor4::eval::Confidence> confidence = qor4::eval::parse_confidence(argv[1]);
  if (!confidence) {
    static_cast<void>(std::fprintf(stderr, "interval_table: not a confidence: %s\n", argv[1]));
    return 2;
  }
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  while (std::cin >> k >> n) {
    const qor4::eval::Interval interval = qor4::eval::clopper_pearson(k, n, *confidence);
    std::printf("%.17g %.17g %.17g\n", interval.low, interval.high,
                qor4::eval::upper_bound(k, n, *confidence));
  }
  return 0;
}
