#include "shared/gray_level.h"

#include <cmath>
#include <limits>

#include "shared/float_model.h"
#include "shared/pixel_sum.h"

namespace qor4 {

float pixel_sum_plain(std::span<const std::uint8_t> pixels) {
  float sum = 0.0F;
  for (const std::uint8_t pixel : pixels) {
    sum = sum + static_cast<float>(pixel);
  }
  return sum;
}

GrayLevel compute_gray_level(const ImageStore& store) {
  // The reader guarantees width x height <= 409,600, so this 32-bit product cannot overflow.
  const std::int32_t count = store.width * store.height;
  const std::span<const std::uint8_t> pixels = store.pixels;  // the reader's width x height bytes
#if defined(QOR4_PLAIN_PIXEL_SUM)
  // The reference build for the benchmarks: the definition itself, one addition at a time.
  const float sum = pixel_sum_plain(pixels);
#else
  const float sum = pixel_sum(pixels);
#endif
  return gray_level_of_sum(sum, count);
}

GrayLevel gray_level_of_sum(float pixel_sum, std::int32_t count) {
  GrayLevel level;
  level.pixel_sum = pixel_sum;
  // Zero divided by zero is not a number; spelled out rather than left to the division.
  level.quotient = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                              : static_cast<double>(pixel_sum) / static_cast<double>(count);
  level.mean = static_cast<float>(level.quotient);
  return level;
}

std::int32_t whole_part(double value) {
  return std::isnan(value) ? 0 : static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace qor4
