// Reader for one narrow kind of TIFF: little-endian, version 42, first directory only, 8-bit,
// one sample per pixel, uncompressed, black is zero, contiguous planes, a main image.
//
// It follows the file's directory literally and applies no TIFF defaults:
// - only the tag and the low 16 bits of each entry's value field count (type and count are
//   ignored, so a LONG contributes its low 16 bits and an out-of-line array its offset's);
// - a later ImageWidth, ImageLength or StripOffsets entry overrides an earlier one;
// - a RowsPerStrip that differs from the height seen so far marks the image multi-strip, and then
//   StripOffsets is taken as the position of an array whose first 4 bytes give the first strip;
// - all rows are read back to back from the first strip, whatever StripByteCounts says;
// - positions are signed 32-bit, so 2^31 and above fail; a read of zero bytes fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/byte_source.h"
#include "shared/image_store.h"
#include "shared/status.h"

namespace qor4 {

inline constexpr std::size_t kTiffEntryBytes = 12;
inline constexpr std::size_t kMaxDirectoryEntries = 65'535;  // the most a 16-bit count announces

// The reader's working space: the header, the entry count, the whole directory and the first
// strip position pass through it in turn. It belongs to the caller, so that loads on different
// threads never share one, and it carries nothing from one load to the next: every use writes
// the bytes it reads. (Zeroed at construction only so that a static one is constant-initialized.)
struct ReaderWorkspace {
  std::array<std::uint8_t, kMaxDirectoryEntries * kTiffEntryBytes> bytes{};
};

// Loads the image from `source` into `store`, using `workspace` on the way. On success
// `store.pixels` holds width x height bytes: lent by the source when it lends items (valid while
// its bytes are), else copied into the store's buffer. On a non-zero status `store.pixels` is
// empty, and the rest of the store holds whatever was read before the failure (width and height as
// walked so far, rows copied so far).
ReaderStatus load_tiff(ByteSource& source, ReaderWorkspace& workspace, ImageStore& store);

// What a load decided on the way to the pixels, for tools that explain a result from the reader's
// own decisions rather than working them out again. Each field is set once the load gets that
// far; a failed load leaves the later ones at their initial values.
struct ReaderTrace {
  bool walked_directory = false;  // the whole directory was read and walked
  // The StripOffsets entry the walk kept (a later one overrides an earlier one): its index in the
  // directory, its whole 4-byte value field, and the low 16 bits of that field the reader uses,
  // the position of the rows or, for a multi-strip image, of the strip offset array.
  bool has_data_offset = false;
  std::size_t data_offset_entry = 0;
  std::uint32_t data_offset_field = 0;
  std::uint16_t data_offset = 0;
  // The multi-strip decision: the first RowsPerStrip entry whose value differed from the height
  // the walk had seen by then (the mark stays once set), with that value and that height.
  bool multi_strip = false;
  std::size_t multi_strip_entry = 0;
  std::uint16_t multi_strip_rows = 0;
  std::int32_t multi_strip_height = 0;
  // The file position the rows were read from: data_offset itself, or for a multi-strip image
  // the 32-bit number in the first 4 bytes at data_offset.
  bool found_pixel_data = false;
  std::uint32_t pixel_data_position = 0;
};

// The same load, also filling `trace` when it is not null.
ReaderStatus load_tiff(ByteSource& source, ReaderWorkspace& workspace, ImageStore& store,
                       ReaderTrace* trace);

}  // namespace qor4
