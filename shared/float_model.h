// The results depend on exactly which steps are rounded to single and which to double precision.
// Builds that would evaluate them differently are stopped here, before they can produce other bits.
// Each message names the flag to remove. Flags that no compiler macro reveals (clang defines none
// for -fassociative-math, -freciprocal-math or -fno-signed-zeros) are refused by the CMake check in
// cmake/Qor4Options.cmake.
#pragma once

#include <cfloat>
#include <limits>

// x87 arithmetic keeps float and double steps in 80-bit registers (FLT_EVAL_METHOD 2, or -1 for
// -mfpmath=sse,387): each step must be rounded to its own precision.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "qor4 needs FLT_EVAL_METHOD == 0: remove -mfpmath=387; 32-bit x86 needs -msse2 -mfpmath=sse"
#endif

// Set by -ffast-math, -Ofast and clang's -ffp-model=fast: the sum and score would be rounded
// differently.
#if defined(__FAST_MATH__)
#error "qor4 cannot be built with -ffast-math (also set by -Ofast, -ffp-model=fast): remove it"
#endif

// An image without pixels has a NaN mean, and a NaN template must print as nan.
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "qor4 cannot be built with -ffinite-math-only (NaN means and scores): remove it"
#endif

// The pixel sum must be added in order, one rounding per pixel.
#if defined(__ASSOCIATIVE_MATH__)
#error "qor4 cannot be built with -fassociative-math (from -funsafe-math-optimizations): remove it"
#endif

// The score divides by 255 exactly; a multiplication by its reciprocal rounds differently.
#if defined(__RECIPROCAL_MATH__)
#error "qor4 cannot be built with -freciprocal-math (set by -funsafe-math-optimizations): remove it"
#endif

// A score of zero must print as 0.000000, never -0.000000.
#if defined(__NO_SIGNED_ZEROS__)
#error "qor4 cannot be built with -fno-signed-zeros (set by -funsafe-math-optimizations): remove it"
#endif

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "qor4 needs IEEE-754 single and double precision");
