// Builds little-endian TIFF files in memory, byte by byte, so that tests can say exactly which
// entries, offsets and pixel bytes a file holds, including the malformed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor4::test {

enum FieldType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };

// One 12-byte directory entry; `value` is the 4-byte value field, stored little-endian.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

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

// The entries of a plain single-strip grayscale image whose pixels start at `pixel_data`.
std::vector<Entry> grayscale_entries(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixel_data);

// A complete single-strip image: header, pixels, then the directory.
std::vector<std::uint8_t> grayscale_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels);
std::vector<std::uint8_t> uniform_tiff(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t value);

// `count` pixel bytes counting up from `first` (wrapping at 256), so that each one tells where it
// was read from.
std::vector<std::uint8_t> ramp(std::size_t count, std::uint8_t first = 1);

}  // namespace qor4::test
