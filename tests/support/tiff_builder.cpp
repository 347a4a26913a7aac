#include "tiff_builder.h"

#include <cstddef>
#include <numeric>

namespace qor4::test {

TiffBuilder::TiffBuilder() : bytes_{'I', 'I', 42, 0, 0, 0, 0, 0} {}

std::uint32_t TiffBuilder::append(std::span<const std::uint8_t> data) {
  const std::uint32_t at = size();
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return at;
}

std::uint32_t TiffBuilder::append_u16(std::uint16_t value) {
  const std::uint8_t le[] = {static_cast<std::uint8_t>(value),
                             static_cast<std::uint8_t>(value >> 8)};
  return append(le);
}

std::uint32_t TiffBuilder::append_u32(std::uint32_t value) {
  const std::uint32_t at = append_u16(static_cast<std::uint16_t>(value));
  append_u16(static_cast<std::uint16_t>(value >> 16));
  return at;
}

std::uint32_t TiffBuilder::directory(std::span<const Entry> entries) {
  const std::uint32_t at = append_u16(static_cast<std::uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    append_u16(entry.tag);
    append_u16(entry.type);
    append_u32(entry.count);
    append_u32(entry.value);
  }
  append_u32(0);
  patch_u32(4, at);
  return at;
}

void TiffBuilder::patch_u16(std::uint32_t at, std::uint16_t value) {
  bytes_.at(at) = static_cast<std::uint8_t>(value);
  bytes_.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void TiffBuilder::patch_u32(std::uint32_t at, std::uint32_t value) {
  patch_u16(at, static_cast<std::uint16_t>(value));
  patch_u16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::vector<Entry> grayscale_entries(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixel_data) {
  return {
      {254, kLong, 1, 0},          {256, kShort, 1, width},
      {257, kShort, 1, height},    {258, kShort, 1, 8},
      {259, kShort, 1, 1},         {262, kShort, 1, 1},
      {273, kLong, 1, pixel_data}, {277, kShort, 1, 1},
      {278, kShort, 1, height},    {279, kLong, 1, width * height},
      {284, kShort, 1, 1},
  };
}

std::vector<std::uint8_t> grayscale_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels) {
  TiffBuilder tiff;
  const std::uint32_t pixel_data = tiff.append(pixels);
  tiff.directory(grayscale_entries(width, height, pixel_data));
  return tiff.bytes();
}

std::vector<std::uint8_t> uniform_tiff(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t value) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, value);
  return grayscale_tiff(width, height, pixels);
}

std::vector<std::uint8_t> ramp(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> pixels(count);
  std::iota(pixels.begin(), pixels.end(), first);
  return pixels;
}

}  // namespace qor4::test
