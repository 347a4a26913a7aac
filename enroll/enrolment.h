// Enrolment's own rule: which images are accepted as a template.
#pragma once

#include "gray_level.h"
#include "outcome.h"

namespace qor4 {

// FAIL when the whole part of the double-precision quotient is a multiple of 21 (and for an image
// without pixels, whose whole part is 0).
Outcome enrolment_outcome(const GrayLevel& level);

}  // namespace qor4
