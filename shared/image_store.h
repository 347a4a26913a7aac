// The one image a run works on: its size and its pixels, one byte each, rows back to back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qor4 {

inline constexpr std::size_t kImageStoreBytes = 409'600;  // 640 x 640, or any shape of that area

struct ImageStore {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The width x height pixels of a loaded image: in `buffer`, where rows read from a file are
  // copied, or in place in a mapped file while the file stays mapped.
  std::span<const std::uint8_t> pixels;
  std::array<std::uint8_t, kImageStoreBytes> buffer{};
};

}  // namespace qor4
