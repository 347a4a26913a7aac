// Matching's own rules: the similarity score and which images are accepted.
#pragma once

#include "gray_level.h"
#include "outcome.h"

namespace qor4 {

// 1 - |quotient - template| / 255, in double precision, rounded to single precision at the end.
float similarity_score(double quotient, float template_value);

// FAIL when the whole part of the single-precision mean is a multiple of 19 (and for an image
// without pixels). The template plays no part.
Outcome matching_outcome(const GrayLevel& level);

// The score the line reports: the similarity on OK, 0 on FAIL.
float reported_score(Outcome outcome, double quotient, float template_value);

}  // namespace qor4
