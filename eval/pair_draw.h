// The generator behind --pairs mated+N: SplitMix64, an unbiased bounded draw and a draw of
// distinct values, all exact integer steps, so that a seed gives the same manifest on every
// machine and with every standard library.
#pragma once

#include <cstdint>
#include <vector>

namespace qor4::eval {

inline constexpr std::uint64_t kDefaultSeed = 0;

struct SplitMix64 {
  std::uint64_t state = 0;
};

// SplitMix64's output function: a bijection of 64-bit values.
std::uint64_t mix64(std::uint64_t value);
// Advances the state by the golden gamma and returns the mixed state.
std::uint64_t next(SplitMix64& generator);
// The generator of the probe at `probe` (0-based, in image order): state mix64(seed ^
// mix64(probe)).
SplitMix64 probe_generator(std::uint64_t seed, std::uint64_t probe);
// A uniform value in [0, bound), bound >= 1: Lemire's multiply-shift on the high 32 bits of an
// output, with rejection of the low products below 2^32 mod bound.
std::uint32_t bounded(SplitMix64& generator, std::uint32_t bound);
// `count` distinct values of [0, range), each subset equally likely (Floyd's algorithm), written
// to `drawn` in increasing order; every value of the range when count >= range.
void draw_distinct(SplitMix64& generator, std::uint32_t count, std::uint32_t range,
                   std::vector<std::uint32_t>& drawn);

}  // namespace qor4::eval
