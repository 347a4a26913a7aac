// Builds little-endian TIFF files in memory, byte by byte, so that tests can say exactly which
// entries, offsets and pixel bytes a file holds, including the malformed ones. The well-formed
// layout itself comes from the project's TIFF writer; the builder adds the variations on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff_writer/tiff_writer.h"

namespace qor4::test {

using tiff::Entry;
using tiff::FieldType;
using tiff::grayscale_entries;
using tiff::grayscale_tiff;
using tiff::kAscii;
using tiff::kByte;
using tiff::kLong;
using tiff::kShort;

class TiffBuilder {
 public:
  // Starts a file with the header "II", 42 and a directory position of 0 (set by directory()).
  TiffBuilder();

  // Appends raw bytes and returns the position they start at.
  std::uint32_t append(std::span<const std::uint8_t> data);
  std::uint32_t append_u16(std::uint16_t value);
  std::uint32_t append_u32(std::uint32_t value);
  // Appends the entry count, the entries and a zero next-directory position, and points the
  // header at them; returns the directory position.
  std::uint32_t directory(std::span<const Entry> entries);
  // Overwrites bytes already written (to break a header, say).
  void patch_u16(std::uint32_t at, std::uint16_t value);
  void patch_u32(std::uint32_t at, std::uint32_t value);
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The writer's single-strip image (header, directory, pixels) of `value` everywhere.
std::vector<std::uint8_t> uniform_tiff(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t value);

// The same entries with the pixels before the directory, as most writers lay a file out:
// header, pixels from position 8, then the directory.
std::vector<std::uint8_t> pixels_first_tiff(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> pixels);

// An image stored as two strips, the first of (height + 1) / 2 rows (RowsPerStrip) and the second
// of the rest: header, the first strip, `gap` filler
// bytes, the second strip, zeros up to `arrays_at` (when it is further on), the LONG offset array
// (2 entries) and the LONG byte-count array, then the directory.
struct TwoStripTiff {
  TiffBuilder tiff;
  std::uint32_t offsets = 0;    // position of the strip offset array
  std::uint32_t counts = 0;     // position of the strip byte-count array
  std::uint32_t directory = 0;  // position of the directory
  std::uint32_t end = 0;        // the end of the directory: the file's last byte the reader uses
};
TwoStripTiff two_strip_tiff(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> pixels, std::uint32_t gap = 0,
                            std::uint32_t arrays_at = 0);

// `count` pixel bytes counting up from `first` (wrapping at 256), so that each one tells where it
// was read from.
std::vector<std::uint8_t> ramp(std::size_t count, std::uint8_t first = 1);

}  // namespace qor4::test
