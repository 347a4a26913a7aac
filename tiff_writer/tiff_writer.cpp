#include "tiff_writer/tiff_writer.h"

#include <array>

#include "shared/byte_order.h"
#include "shared/tiff_tags.h"

namespace qor4::tiff {

namespace {

using namespace tiff_tag;  // NOLINT(google-build-using-namespace): the tag names read as a table

constexpr std::uint16_t kVersion = 42;

}  // namespace

void append_u16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  std::array<std::uint8_t, 2> le{};
  put_u16_le(le, value);
  bytes.insert(bytes.end(), le.begin(), le.end());
}

void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  std::array<std::uint8_t, 4> le{};
  put_u32_le(le, value);
  bytes.insert(bytes.end(), le.begin(), le.end());
}

void append_header(std::vector<std::uint8_t>& bytes, std::uint32_t directory_position) {
  bytes.push_back('I');
  bytes.push_back('I');
  append_u16(bytes, kVersion);
  append_u32(bytes, directory_position);
}

void append_directory(std::vector<std::uint8_t>& bytes, std::span<const Entry> entries) {
  append_u16(bytes, static_cast<std::uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    append_u16(bytes, entry.tag);
    append_u16(bytes, entry.type);
    append_u32(bytes, entry.count);
    // Writing a SHORT as 32 bits still puts it in the field's first two bytes: 37 becomes 25 00 00
    // 00 in hex.
    append_u32(bytes, entry.value);
  }
  append_u32(bytes, 0);  // no further directory
}

// Width and height are typed SHORT, so each must be at most 65535; their product then still fits
// the 32-bit strip byte count.
std::vector<Entry> grayscale_entries(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixel_data) {
  return {
      {kNewSubfileType, kLong, 1, 0},  // the main image
      {kImageWidth, kShort, 1, width},
      {kImageLength, kShort, 1, height},
      {kBitsPerSample, kShort, 1, 8},
      {kCompression, kShort, 1, 1},                // none
      {kPhotometricInterpretation, kShort, 1, 1},  // black is zero
      {kStripOffsets, kLong, 1, pixel_data},
      {kSamplesPerPixel, kShort, 1, 1},
      {kRowsPerStrip, kShort, 1, height},  // all rows in one strip
      {kStripByteCounts, kLong, 1, width * height},
      {kPlanarConfiguration, kShort, 1, 1},  // contiguous
  };
}

// The directory's size depends only on the number of entries, so zeros serve as values here: 8 +
// (2 + 11 * 12 + 4) = 146.
std::uint32_t grayscale_pixel_data() {
  return kHeaderBytes + directory_bytes(grayscale_entries(0, 0, 0).size());
}

// `pixels` must hold exactly width * height bytes, since its size is not compared with them. A 37
// x 23 image gives 146 + 851 = 997 bytes.
std::vector<std::uint8_t> grayscale_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels) {
  const std::uint32_t pixel_data = grayscale_pixel_data();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pixel_data + pixels.size());
  append_header(bytes, kHeaderBytes);
  append_directory(bytes, grayscale_entries(width, height, pixel_data));
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

}  // namespace qor4::tiff
