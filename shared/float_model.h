// The results depend on exactly which steps are rounded to single and which to double precision.
// Builds that would evaluate them differently are stopped here, before they can produce other bits.
// Each message names the flag to remove. Flags that no compiler macro reveals (clang defines none
// for -fassociative-math, -freciprocal-math or -fno-signed-zeros) are refused by the CMake check in
// cmake/Qor4Options.cmake.
#pragma once

#include <cfloat>
#include <limits>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "qor4 needs FLT_EVAL_METHOD == 0: float and double steps must be rounded to their own \
precision. Remove -mfpmath=387 (or -mfpmath=sse,387); on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

#if defined(__FAST_MATH__)
#error "qor4 cannot be built with -ffast-math (also set by -Ofast and -ffp-model=fast): remove it, \
it changes how the pixel sum and score are rounded"
#endif

#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "qor4 cannot be built with -ffinite-math-only: remove it, an image without pixels has a \
NaN mean and a NaN template must print as nan"
#endif

#if defined(__ASSOCIATIVE_MATH__)
#error "qor4 cannot be built with -fassociative-math (also set by -funsafe-math-optimizations): \
remove it, the pixel sum must be added in order"
#endif

#if defined(__RECIPROCAL_MATH__)
#error "qor4 cannot be built with -freciprocal-math (also set by -funsafe-math-optimizations): \
remove it, the score divides by 255 exactly"
#endif

#if defined(__NO_SIGNED_ZEROS__)
#error "qor4 cannot be built with -fno-signed-zeros (also set by -funsafe-math-optimizations): \
remove it, a score of zero must print as 0.000000, never -0.000000"
#endif

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "qor4 needs IEEE-754 single and double precision");
