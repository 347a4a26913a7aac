#include "shared/tiff_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/byte_order.h"
#include "shared/tiff_tags.h"

namespace qor4 {

namespace {

constexpr std::uint16_t kLittleEndianMark = 0x4949;  // "II"
constexpr std::uint16_t kTiffVersion = 42;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kEntryValueAt = 8;

using namespace tiff_tag;  // NOLINT(google-build-using-namespace): the tag names read as a table

// Every use of the working space starts at its first byte. It holds the largest directory a
// 16-bit count can announce, so every entry is read.
std::span<std::uint8_t> prefix(ReaderWorkspace& workspace, std::size_t size) {
  return std::span<std::uint8_t>(workspace.bytes).first(size);
}

// TIFF positions are unsigned 32-bit; the seek takes them as signed, so 2^31 and above fail.
bool seek_to(ByteSource& source, std::uint32_t position) {
  return source.seek_from_start(static_cast<std::int32_t>(position));
}

// What the walk keeps of the directory, with the entries that decided it.
struct Directory {
  std::uint16_t data_offset = 0;
  bool has_data_offset = false;
  std::size_t data_offset_entry = 0;
  bool multi_strip = false;
  std::size_t multi_strip_entry = 0;
  std::uint16_t multi_strip_rows = 0;
  std::int32_t multi_strip_height = 0;
};

// Applies entry `index` to the store and the directory summary; returns the refusal it causes,
// if any.
ReaderStatus apply_entry(std::size_t index, std::uint16_t tag, std::uint16_t value,
                         ImageStore& store, Directory& directory) {
  switch (tag) {
    case kNewSubfileType:
      return value != 0 ? ReaderStatus::not_main_image : ReaderStatus::ok;
    case kImageWidth:
      store.width = value;
      return ReaderStatus::ok;
    case kImageLength:
      store.height = value;
      return ReaderStatus::ok;
    case kBitsPerSample:
      return value != 8 ? ReaderStatus::not_8_bits : ReaderStatus::ok;
    case kCompression:
      return value != 1 ? ReaderStatus::compressed : ReaderStatus::ok;
    case kPhotometricInterpretation:
      return value != 1 ? ReaderStatus::not_black_is_zero : ReaderStatus::ok;
    case kStripOffsets:
      directory.data_offset = value;
      directory.has_data_offset = true;
      directory.data_offset_entry = index;
      return ReaderStatus::ok;
    case kSamplesPerPixel:
      return value != 1 ? ReaderStatus::not_one_sample : ReaderStatus::ok;
    case kRowsPerStrip:
      if (value != store.height && !directory.multi_strip) {
        directory.multi_strip = true;
        directory.multi_strip_entry = index;
        directory.multi_strip_rows = value;
        directory.multi_strip_height = store.height;
      }
      return ReaderStatus::ok;
    case kPlanarConfiguration:
      return value != 1 ? ReaderStatus::not_contiguous_planes : ReaderStatus::ok;
    default:
      return ReaderStatus::ok;
  }
}

ReaderStatus read_directory(ByteSource& source, ReaderWorkspace& workspace, ImageStore& store,
                            Directory& directory) {
  const auto count_bytes = prefix(workspace, 2);
  if (!source.read_item(count_bytes)) {
    return ReaderStatus::incomplete;
  }
  const std::size_t entry_count = u16_le_at(count_bytes, 0);
  const auto entries = prefix(workspace, entry_count * kTiffEntryBytes);
  if (!source.read_item(entries)) {
    return ReaderStatus::incomplete;
  }
  for (std::size_t at = 0; at < entries.size(); at += kTiffEntryBytes) {
    const ReaderStatus status =
        apply_entry(at / kTiffEntryBytes, u16_le_at(entries, at),
                    u16_le_at(entries, at + kEntryValueAt), store, directory);
    if (status != ReaderStatus::ok) {
      return status;
    }
  }
  return ReaderStatus::ok;
}

// Copies the walk's decisions into the trace. The workspace still holds the directory here, so
// the whole value field of the StripOffsets entry that was kept can be read back.
void record_walk(const ReaderWorkspace& workspace, ReaderStatus walk_status,
                 const Directory& directory, ReaderTrace& trace) {
  trace.walked_directory = walk_status == ReaderStatus::ok;
  trace.has_data_offset = directory.has_data_offset;
  trace.data_offset_entry = directory.data_offset_entry;
  trace.data_offset = directory.data_offset;
  if (directory.has_data_offset) {
    trace.data_offset_field =
        u32_le_at(workspace.bytes, directory.data_offset_entry * kTiffEntryBytes + kEntryValueAt);
  }
  trace.multi_strip = directory.multi_strip;
  trace.multi_strip_entry = directory.multi_strip_entry;
  trace.multi_strip_rows = directory.multi_strip_rows;
  trace.multi_strip_height = directory.multi_strip_height;
}

// Finds where the pixel rows start: the data offset itself, or for a multi-strip image the
// first 4 bytes of the strip offset array found there.
ReaderStatus find_pixel_data(ByteSource& source, ReaderWorkspace& workspace,
                             const Directory& directory, std::uint32_t& position) {
  position = directory.data_offset;
  if (!directory.multi_strip) {
    return ReaderStatus::ok;
  }
  const auto first_strip = prefix(workspace, 4);
  if (!seek_to(source, position) || !source.read_item(first_strip)) {
    return ReaderStatus::incomplete;
  }
  position = u32_le_at(first_strip, 0);
  return ReaderStatus::ok;
}

// Strips are taken to follow one another, so the rows are read back to back. A source that holds
// the file lends them in place; from any other they are copied into the store's buffer, row by
// row. Either way a zero width with rows to read fails, as a read of zero bytes does.
ReaderStatus read_rows(ByteSource& source, std::size_t width, std::size_t height,
                       ImageStore& store) {
  if (source.lends_items()) {
    if (height > 0 && !source.lend_item(width * height, store.pixels)) {
      return ReaderStatus::incomplete;
    }
    return ReaderStatus::ok;
  }
  const std::span<std::uint8_t> buffer(store.buffer);
  for (std::size_t row = 0; row < height; ++row) {
    if (!source.read_item(buffer.subspan(row * width, width))) {
      return ReaderStatus::incomplete;
    }
  }
  store.pixels = buffer.first(width * height);
  return ReaderStatus::ok;
}

}  // namespace

ReaderStatus load_tiff(ByteSource& source, ReaderWorkspace& workspace, ImageStore& store) {
  return load_tiff(source, workspace, store, nullptr);
}

ReaderStatus load_tiff(ByteSource& source, ReaderWorkspace& workspace, ImageStore& store,
                       ReaderTrace* trace) {
  // What a load can read is reset before it is written, so that a load gives what it gives in a
  // fresh process, whatever the load before it left behind. The directory's marks (the data
  // offset, the multi-strip mark) start afresh in `directory` below.
  store.width = 0;
  store.height = 0;
  store.pixels = {};

  const auto header = prefix(workspace, kHeaderBytes);
  if (!source.read_item(header)) {
    return ReaderStatus::incomplete;
  }
  if (u16_le_at(header, 0) != kLittleEndianMark) {
    return ReaderStatus::not_little_endian;
  }
  if (u16_le_at(header, 2) != kTiffVersion) {
    return ReaderStatus::not_version_42;
  }
  if (!seek_to(source, u32_le_at(header, 4))) {
    return ReaderStatus::incomplete;
  }

  Directory directory;
  const ReaderStatus walk_status = read_directory(source, workspace, store, directory);
  if (trace != nullptr) {
    record_walk(workspace, walk_status, directory, *trace);
  }
  if (walk_status != ReaderStatus::ok) {
    return walk_status;
  }
  if (!directory.has_data_offset) {
    return ReaderStatus::incomplete;
  }
  // Both factors are at most 65,535, so the product is taken in 64 bits.
  if (static_cast<std::uint64_t>(store.width) * static_cast<std::uint64_t>(store.height) >
      kImageStoreBytes) {
    return ReaderStatus::too_large;
  }
  const auto width = static_cast<std::size_t>(store.width);
  const auto height = static_cast<std::size_t>(store.height);

  std::uint32_t pixel_data = 0;
  if (const ReaderStatus status = find_pixel_data(source, workspace, directory, pixel_data);
      status != ReaderStatus::ok) {
    return status;
  }
  if (trace != nullptr) {
    trace->found_pixel_data = true;
    trace->pixel_data_position = pixel_data;
  }
  if (!seek_to(source, pixel_data)) {
    return ReaderStatus::incomplete;
  }
  return read_rows(source, width, height, store);
}

}  // namespace qor4
