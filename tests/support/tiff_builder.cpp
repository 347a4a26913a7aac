/*
 * Grows a TIFF file in one byte vector: each append writes at the end and returns the position its
 * data starts at, for later entries or patches to refer to. Pixel data and arrays therefore go in
 * before the directory that points at them, and directory() ends by linking itself into the
 * header. uniform_tiff alone takes the writer's ready-made layout instead.
 */
#include "tests/support/tiff_builder.h"

#include <array>
#include <cstddef>
#include <numeric>

#include "shared/byte_order.h"
#include "shared/tiff_tags.h"

namespace qor4::test {

TiffBuilder::TiffBuilder() {
  tiff::append_header(bytes_, 0);
}

std::uint32_t TiffBuilder::append(std::span<const std::uint8_t> data) {
  const std::uint32_t at = size();
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return at;
}

std::uint32_t TiffBuilder::append_u16(std::uint16_t value) {
  const std::uint32_t at = size();
  tiff::append_u16(bytes_, value);
  return at;
}

std::uint32_t TiffBuilder::append_u32(std::uint32_t value) {
  const std::uint32_t at = size();
  tiff::append_u32(bytes_, value);
  return at;
}

std::uint32_t TiffBuilder::directory(std::span<const Entry> entries) {
  const std::uint32_t at = size();
  tiff::append_directory(bytes_, entries);
  // Position 4 is the header's directory position. A second call leaves the earlier directory's
  // bytes in place and points the header at the new one.
  patch_u32(4, at);
  return at;
}

// `at` + 2 must not exceed size(): a patch overwrites and never grows the file.
void TiffBuilder::patch_u16(std::uint32_t at, std::uint16_t value) {
  put_u16_le(std::span(bytes_).subspan(at).first<2>(), value);
}

void TiffBuilder::patch_u32(std::uint32_t at, std::uint32_t value) {
  put_u32_le(std::span(bytes_).subspan(at).first<4>(), value);
}

std::vector<std::uint8_t> uniform_tiff(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t value) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, value);
  return grayscale_tiff(width, height, pixels);
}

std::vector<std::uint8_t> pixels_first_tiff(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> pixels) {
  TiffBuilder tiff;
  const std::uint32_t pixel_data = tiff.append(pixels);
  tiff.directory(grayscale_entries(width, height, pixel_data));
  return tiff.bytes();
}

TwoStripTiff two_strip_tiff(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> pixels, std::uint32_t gap,
                            std::uint32_t arrays_at) {
  TwoStripTiff two;
  TiffBuilder& tiff = two.tiff;
  // For 37 x 23 pixels this gives 12 rows, 444 bytes in the first strip and 407 in the second;
  // without a gap the strips start at 8 and 452.
  const std::uint32_t rows = (height + 1) / 2;
  const std::size_t strip_bytes = std::size_t{width} * rows;
  const std::uint32_t first = tiff.append(pixels.first(strip_bytes));
  tiff.append(std::vector<std::uint8_t>(gap, 0xA5));
  const std::uint32_t second = tiff.append(pixels.subspan(strip_bytes));
  if (tiff.size() < arrays_at) {
    tiff.append(std::vector<std::uint8_t>(arrays_at - tiff.size(), 0));
  }
  two.offsets = tiff.append_u32(first);
  tiff.append_u32(second);
  two.counts = tiff.append_u32(static_cast<std::uint32_t>(strip_bytes));
  tiff.append_u32(static_cast<std::uint32_t>(pixels.size() - strip_bytes));
  std::vector<Entry> entries = grayscale_entries(width, height, 0);
  for (Entry& entry : entries) {
    if (entry.tag == tiff_tag::kStripOffsets) {
      // Two LONGs take 8 bytes, more than an entry's 4-byte value field, so the entry holds the
      // array's position.
      entry = {tiff_tag::kStripOffsets, kLong, 2, two.offsets};
    } else if (entry.tag == tiff_tag::kRowsPerStrip) {
      entry.value = rows;
    } else if (entry.tag == tiff_tag::kStripByteCounts) {
      entry = {tiff_tag::kStripByteCounts, kLong, 2, two.counts};
    }
  }
  two.directory = tiff.directory(entries);
  // Leaves out the next-directory position, the directory's last 4 bytes.
  two.end = two.directory + tiff::directory_bytes(entries.size()) - 4;
  return two;
}

std::vector<std::uint8_t> ramp(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> pixels(count);
  // The counter is itself 8 bits wide, so 255 steps to 0 and bytes 256 apart are equal.
  std::iota(pixels.begin(), pixels.end(), first);
  return pixels;
}

}  // namespace qor4::test
