/*
 * Turns an image's gray level into matching's verdict and score: the outcome is decided first, and
 * reported_score computes a similarity only for OK.
 */
#include "match/matching.h"

#include <cmath>

#include "shared/float_model.h"

namespace qor4 {

float similarity_score(double quotient, float template_value) {
  const double difference = std::fabs(quotient - static_cast<double>(template_value));
  return static_cast<float>(1.0 - difference / 255.0);
}

Outcome matching_outcome(const GrayLevel& level) {
  constexpr std::int32_t kRejectedMultiple = 19;
  // For a mean of 38.7, 38 % 19 is 0, so FAIL; 39.0 leaves 1, so OK.
  return whole_part(static_cast<double>(level.mean)) % kRejectedMultiple == 0 ? Outcome::fail
                                                                              : Outcome::ok;
}

float reported_score(Outcome outcome, double quotient, float template_value) {
  return outcome == Outcome::ok ? similarity_score(quotient, template_value) : 0.0F;
}

}  // namespace qor4
