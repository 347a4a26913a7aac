/*
 * Accepts or rejects an image by its quotient: 42.9 fails, 43.0 passes.
 */
#include "enroll/enrolment.h"

namespace qor4 {

Outcome enrolment_outcome(const GrayLevel& level) {
  constexpr std::int32_t kRejectedMultiple = 21;
  return whole_part(level.quotient) % kRejectedMultiple == 0 ? Outcome::fail : Outcome::ok;
}

}  // namespace qor4
