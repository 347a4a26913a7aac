/*
 * Draws reproducible random subsets with integer arithmetic alone. A seed and a probe give a
 * generator, `bounded` turns its outputs into values below a limit, and `draw_distinct` builds a
 * sorted subset from those.
 */
#include "eval/pair_draw.h"

#include <algorithm>
#include <unordered_set>

namespace qor4::eval {

namespace {
// 2^64 divided by the golden ratio, as an odd number, so that the state passes through all 2^64
// values before it repeats.
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15U;
}  // namespace

std::uint64_t mix64(std::uint64_t value) {
  value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9U;
  value = (value ^ (value >> 27U)) * 0x94D049BB133111EBU;
  return value ^ (value >> 31U);
}

std::uint64_t next(SplitMix64& generator) {
  generator.state += kGoldenGamma;
  return mix64(generator.state);
}

SplitMix64 probe_generator(std::uint64_t seed, std::uint64_t probe) {
  // Without the inner mix, seed 1 with probe 2 and seed 2 with probe 1 would start alike, since 1
  // ^ 2 equals 2 ^ 1.
  return SplitMix64{mix64(seed ^ mix64(probe))};
}

std::uint32_t bounded(SplitMix64& generator, std::uint32_t bound) {
  std::uint64_t product = (next(generator) >> 32U) * bound;
  auto low = static_cast<std::uint32_t>(product);
  // The remainder is below `bound`, so most draws skip the division. For bound 6 it is 4.
  if (low < bound) {
    const std::uint32_t threshold = (0U - bound) % bound;  // 2^32 mod bound
    while (low < threshold) {
      product = (next(generator) >> 32U) * bound;
      low = static_cast<std::uint32_t>(product);
    }
  }
  return static_cast<std::uint32_t>(product >> 32U);
}

void draw_distinct(SplitMix64& generator, std::uint32_t count, std::uint32_t range,
                   std::vector<std::uint32_t>& drawn) {
  drawn.clear();
  if (count >= range) {
    for (std::uint32_t value = 0; value < range; ++value) {
      drawn.push_back(value);
    }
    return;
  }
  // Floyd: for j from range - count to range - 1, take a value of [0, j]; when it is taken
  // already, take j itself (which cannot be).
  std::unordered_set<std::uint32_t> taken;
  taken.reserve(count);
  for (std::uint32_t j = range - count; j < range; ++j) {
    const std::uint32_t value = bounded(generator, j + 1);
    // For 2 of 5, j is 3 and then 4: drawing 3 twice gives 3 and 4.
    const std::uint32_t chosen = taken.contains(value) ? j : value;
    taken.insert(chosen);
    drawn.push_back(chosen);
  }
  std::sort(drawn.begin(), drawn.end());
}

}  // namespace qor4::eval
