/*
 * Decodes a TIFF header and first directory into a Layout, keeping what was read before the bytes
 * ran out. Bytes supplies bounds checks and reads in the file's byte order; read_layout calls has
 * before each read at a position taken from the file. The Layout queries then search the entries
 * it collected, and the name functions turn tag values into words for display.
 */
#include "inspect/tiff_layout.h"

#include <algorithm>

namespace qor4::inspect {

namespace {

// Arrays longer than this are cut short: enough for every strip of any image the reader can hold.
constexpr std::uint64_t kMaxValues = 1U << 17U;
constexpr std::uint64_t kEntryBytes = 12;

// A view of the file, not a copy, so the bytes must outlive it. number checks no bounds itself:
// callers establish the range first, with has or a size check.
class Bytes {
 public:
  Bytes(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  [[nodiscard]] bool has(std::uint64_t at, std::uint64_t size) const {
    // Subtracting after the first test avoids the wrap that at + size could suffer. In a 10-byte
    // file, at 8 with size 4 fails because only 2 bytes are left.
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  [[nodiscard]] std::uint64_t number(std::uint64_t at, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // The most significant byte is taken first in either order: little-endian bytes 2A 00 are
      // read from index 1 down to 0 and give 0x002A, which is 42.
      const unsigned index = big_ ? i : size - 1 - i;
      value = (value << 8U) | bytes_[static_cast<std::size_t>(at + index)];
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_;
};

unsigned type_size(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    default:  // RATIONAL, DOUBLE and unknown types: 8 bytes each
      return 8;
  }
}

// Signed, floating-point, rational and text values would be misread as plain unsigned integers, so
// read_layout leaves their values empty.
bool numeric(std::uint16_t type) {
  return type == 1 || type == 3 || type == 4 || type == 13;
}

}  // namespace

const RawEntry* Layout::find(std::uint16_t wanted) const {
  const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                  [wanted](const RawEntry& entry) { return entry.tag == wanted; });
  return found == entries.rend() ? nullptr : &*found;
}

std::optional<std::uint64_t> Layout::first_value(std::uint16_t wanted) const {
  const RawEntry* entry = find(wanted);
  // An entry can exist without values, when its type is not numeric or its data lies outside the
  // file; an earlier duplicate is not consulted then.
  if (entry == nullptr || entry->values.empty()) {
    return std::nullopt;
  }
  return entry->values.front();
}

int Layout::occurrences(std::uint16_t wanted) const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                        [wanted](const RawEntry& e) { return e.tag == wanted; }));
}

int Layout::first_index(std::uint16_t wanted) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].tag == wanted) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

Layout read_layout(std::span<const std::uint8_t> bytes) {
  Layout layout;
  layout.file_size = bytes.size();
  // Each early return leaves the later fields at their defaults, so the Layout shows how far
  // reading got.
  if (bytes.size() < 8) {
    return layout;
  }
  layout.has_header = true;
  layout.little_endian = bytes[0] == 'I' && bytes[1] == 'I';
  layout.big_endian = bytes[0] == 'M' && bytes[1] == 'M';
  if (!layout.little_endian && !layout.big_endian) {
    return layout;
  }
  const Bytes file(bytes, layout.big_endian);
  layout.version = static_cast<std::uint16_t>(file.number(2, 2));
  if (layout.version != 42) {
    return layout;
  }
  layout.directory_position = file.number(4, 4);
  if (!file.has(layout.directory_position, 2)) {
    return layout;
  }
  layout.entry_count = static_cast<std::uint16_t>(file.number(layout.directory_position, 2));
  const std::uint64_t first_entry = layout.directory_position + 2;
  // A count of 3 with room for two entries leaves this false, yet the loop below still keeps those
  // two.
  layout.directory_complete = file.has(first_entry, kEntryBytes * layout.entry_count);
  for (std::uint64_t i = 0; i < layout.entry_count; ++i) {
    const std::uint64_t entry_at = first_entry + kEntryBytes * i;
    if (!file.has(entry_at, 12)) {
      break;
    }
    RawEntry entry;
    entry.tag = static_cast<std::uint16_t>(file.number(entry_at, 2));
    entry.type = static_cast<std::uint16_t>(file.number(entry_at + 2, 2));
    entry.count = static_cast<std::uint32_t>(file.number(entry_at + 4, 4));
    entry.entry_position = entry_at;
    const unsigned size = type_size(entry.type);
    const std::uint64_t total = static_cast<std::uint64_t>(size) * entry.count;
    // Two SHORTs take 4 bytes and sit in the entry itself; three take 6, so the field holds their
    // file offset instead.
    entry.values_inside = total <= 4;
    entry.values_position = entry.values_inside ? entry_at + 8 : file.number(entry_at + 8, 4);
    if (numeric(entry.type)) {
      const std::uint64_t wanted = std::min<std::uint64_t>(entry.count, kMaxValues);
      for (std::uint64_t k = 0; k < wanted; ++k) {
        const std::uint64_t value_at = entry.values_position + k * size;
        if (!file.has(value_at, size)) {
          break;
        }
        entry.values.push_back(file.number(value_at, size));
      }
    }
    layout.entries.push_back(std::move(entry));
  }
  return layout;
}

std::string compression_name(std::uint64_t compression) {
  switch (compression) {
    case 1:
      return "uncompressed";
    case 2:
      return "CCITT modified Huffman";
    case 3:
      return "CCITT Group 3 fax";
    case 4:
      return "CCITT Group 4 fax";
    case 5:
      return "LZW";
    case 6:
    case 7:
      return "JPEG";
    case 8:
    case 32946:
      return "Deflate (zip)";
    case 32773:
      return "PackBits";
    case 34925:
      return "LZMA";
    case 50000:
      return "Zstandard";
    case 50001:
      return "WebP";
    default:
      return "compression " + std::to_string(compression);
  }
}

std::string photometric_name(std::uint64_t photometric) {
  switch (photometric) {
    case 0:
      return "min-is-white";
    case 1:
      return "min-is-black";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "transparency mask";
    case 5:
      return "CMYK";
    case 6:
      return "YCbCr";
    case 8:
      return "CIE L*a*b*";
    case 0xFFFF:
      return "no photometric interpretation";
    default:
      return "photometric " + std::to_string(photometric);
  }
}

}  // namespace qor4::inspect
