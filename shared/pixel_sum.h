// The pixel sum of gray_level.h computed many pixels at a time, bit-identical with the plain loop
// s = s + p[i] in single precision.
//
// Why a count can stand in for the loop: the sum is a whole number that never decreases. Below
// 2^24 every addition is exact, so an integer sum is the same. Once s lies in [2^(23+k), 2^(24+k))
// the float spacing there is u = 2^k, s is a multiple of u, and s + p rounds to a multiple of u,
// ties to a multiple of 2u. So each pixel adds p rounded to a multiple of u, except that a tie
// (p mod u == u/2) rounds up exactly when s/u + floor(p/u) is odd, and leaves s/u even. A block
// of pixels that stays inside one such range is therefore summed from per-pixel counts and two
// bit masks (which pixels are ties, which increments are odd); a block that could cross a range
// boundary is added with the plain loop.
#pragma once

#include <cstdint>
#include <span>

namespace qor4 {

enum class SumKernel { portable, sse2, avx2 };

// "portable", "sse2" or "avx2", for benchmarks, test names and reports.
const char* sum_kernel_name(SumKernel kernel);

// True when this build has the kernel and this CPU can run it. The portable one always is.
bool sum_kernel_available(SumKernel kernel);

// The sum with one kernel, which must be available.
float pixel_sum_with(SumKernel kernel, std::span<const std::uint8_t> pixels);

// The best kernel available on this CPU.
SumKernel best_sum_kernel();

// The sum with the best kernel available.
float pixel_sum(std::span<const std::uint8_t> pixels);

// The loop continued from `start`, a sum of pixels already reached (a whole number from 0 up):
// pixel_sum_continued(pixel_sum(a), b) is the sum of a followed by b. For pixels that are not
// back to back in memory, summed a run at a time.
float pixel_sum_continued(float start, std::span<const std::uint8_t> pixels);
float pixel_sum_continued_with(SumKernel kernel, float start, std::span<const std::uint8_t> pixels);

}  // namespace qor4
