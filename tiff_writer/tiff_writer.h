// Writes the one well-formed TIFF layout this project produces: little-endian, version 42, the
// header, then the directory of an 8-bit black-is-zero grayscale image, then its pixels as one
// uncompressed strip. Everything the reader looks at comes first and lies within the reach of its
// 16-bit values, so the programs read such a file as it was meant for any image that fits their
// store. qor4_inspect --fix, the benchmark's images and the tests' TIFF builder use it; the two
// programs only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor4::tiff {

enum FieldType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };

inline constexpr std::uint32_t kHeaderBytes = 8;
inline constexpr std::uint32_t kEntryBytes = 12;

// One 12-byte directory entry; `value` is the 4-byte value field, stored little-endian (a SHORT
// value therefore lies in its first two bytes).
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

// Little-endian numbers appended to `bytes`.
void append_u16(std::vector<std::uint8_t>& bytes, std::uint16_t value);
void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

// "II", 42 and the position of the first directory.
void append_header(std::vector<std::uint8_t>& bytes, std::uint32_t directory_position);

// The entry count, the entries and a next-directory position of 0.
void append_directory(std::vector<std::uint8_t>& bytes, std::span<const Entry> entries);

// How many bytes append_directory() writes for `entry_count` entries.
constexpr std::uint32_t directory_bytes(std::size_t entry_count) {
  return 2 + kEntryBytes * static_cast<std::uint32_t>(entry_count) + 4;
}

// The entries of a single-strip 8-bit grayscale image whose pixels start at `pixel_data`, in
// ascending tag order. ImageLength comes before RowsPerStrip, so the reader compares
// RowsPerStrip with the real height and takes the image as one strip.
std::vector<Entry> grayscale_entries(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixel_data);

// Where grayscale_tiff() puts the pixels: right after the header and the directory.
std::uint32_t grayscale_pixel_data();

// The whole file for `pixels` (width x height bytes, rows back to back, black is zero).
std::vector<std::uint8_t> grayscale_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels);

}  // namespace qor4::tiff
