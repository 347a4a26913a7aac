// The feature of an image: its mean gray level, and the whole parts the acceptance tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/image_store.h"

namespace qor4 {

struct GrayLevel {
  float pixel_sum = 0.0F;  // rounded to single precision after every addition
  double quotient = 0.0;   // pixel_sum / pixel count, in double precision; NaN without pixels
  float mean = 0.0F;       // quotient rounded to single precision
};

// The definition of the pixel sum: s = s + p[i] in single precision, in order.
float pixel_sum_plain(std::span<const std::uint8_t> pixels);

// Of a loaded image: the sum of its width x height pixels (`store.pixels`), and the rest from it.
GrayLevel compute_gray_level(const ImageStore& store);

// The quotient and mean of a pixel sum over `count` pixels (the rest of compute_gray_level, for
// pixels that are not in an image store).
GrayLevel gray_level_of_sum(float pixel_sum, std::int32_t count);

// The value truncated toward zero; 0 for NaN (an image without pixels).
std::int32_t whole_part(double value);

}  // namespace qor4
