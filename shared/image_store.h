// The one image a run works on: its size and its pixels, one byte each, rows back to back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor4 {

inline constexpr std::size_t kImageStoreBytes = 409'600;  // 640 x 640, or any shape of that area

struct ImageStore {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::array<std::uint8_t, kImageStoreBytes> pixels{};
};

}  // namespace qor4
