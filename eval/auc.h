// The area under the ROC curve, exactly: the probability that a mated score is above a non-mated
// one, ties counted half, from the counts of each distinct score taken in increasing order.
#pragma once

#include <cstdint>
#include <optional>

#include "eval/exact_fraction.h"

namespace qor4::eval {

class AucAccumulator {
 public:
  // The mated and non-mated comparisons of the next distinct score (scores in increasing order).
  void add_score(std::uint64_t mated, std::uint64_t non_mated);
  // (2 x pairs with the mated score above + tied pairs) / (2 x mated x non-mated), in lowest
  // terms; none without both kinds.
  [[nodiscard]] std::optional<Fraction> finish() const;

 private:
  Wide mated_ = 0;
  Wide non_mated_ = 0;
  Wide doubled_pairs_ = 0;  // 2 x pairs with the mated score above + tied pairs
};

}  // namespace qor4::eval
