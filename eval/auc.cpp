/*
 * Accumulates the exact AUC fraction from per-score counts.
 */
#include "eval/auc.h"

namespace qor4::eval {

void AucAccumulator::add_score(std::uint64_t mated, std::uint64_t non_mated) {
  // Must precede the updates below: 2 mated, 1 tied and 3 lower add 2 * 7 = 14.
  doubled_pairs_ += Wide{mated} * (2 * non_mated_ + non_mated);
  mated_ += mated;
  non_mated_ += non_mated;
}

std::optional<Fraction> AucAccumulator::finish() const {
  if (mated_ == 0 || non_mated_ == 0) {
    return std::nullopt;
  }
  return lowest_terms(Fraction{doubled_pairs_, 2 * mated_ * non_mated_});
}

}  // namespace qor4::eval
