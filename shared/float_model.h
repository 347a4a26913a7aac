// The results depend on exactly which steps are rounded to single and which to double precision.
// Builds that would evaluate them differently are stopped here, before they can produce other bits.
#pragma once

#include <cfloat>
#include <limits>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "qor4 needs FLT_EVAL_METHOD == 0: float and double steps must be rounded to their own \
precision (on 32-bit x86 build with -msse2 -mfpmath=sse, not the x87 unit)"
#endif

#if defined(__FAST_MATH__)
#error "qor4 cannot be built with -ffast-math: it changes how the pixel sum and score are rounded"
#endif

#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "qor4 cannot be built with -ffinite-math-only: an image without pixels has a NaN mean"
#endif

#if defined(__ASSOCIATIVE_MATH__)
#error "qor4 cannot be built with -fassociative-math: the pixel sum must be added in order"
#endif

#if defined(__RECIPROCAL_MATH__)
#error "qor4 cannot be built with -freciprocal-math: the score divides by 255 exactly"
#endif

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "qor4 needs IEEE-754 single and double precision");
