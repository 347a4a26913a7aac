// The first directory of a TIFF file as it lies in the bytes: each entry's tag, type, count, where
// its values are and what they are, in either byte order. It explains what the project's reader
// did with a file, so it keeps what the reader ignores (types, counts, value positions).
#pragma once

#include "shared/tiff_tags.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qor4::inspect {

struct RawEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint64_t entry_position = 0;   // where the 12-byte entry starts
  bool values_inside = false;         // the values fit in the 4-byte value field
  std::uint64_t values_position = 0;  // where the values start (the value field when inside)
  std::vector<std::uint64_t>
      values;  // numeric values (BYTE, SHORT, LONG), as many as the file holds
};

struct Layout {
  std::size_t file_size = 0;
  bool has_header = false;  // at least 8 bytes
  bool little_endian = false;
  bool big_endian = false;
  std::uint16_t version = 0;
  std::uint64_t directory_position = 0;
  bool directory_complete = false;  // the entry count and every entry lie inside the file
  std::uint16_t entry_count = 0;
  std::vector<RawEntry> entries;  // in file order

  // The last entry with tag `wanted` (a later entry overrides an earlier one), or null.
  [[nodiscard]] const RawEntry* find(std::uint16_t wanted) const;
  // The first value of the last entry with tag `wanted`.
  [[nodiscard]] std::optional<std::uint64_t> first_value(std::uint16_t wanted) const;
  // How many entries carry tag `wanted`.
  [[nodiscard]] int occurrences(std::uint16_t wanted) const;
  // The index of the first entry with tag `wanted`, or -1.
  [[nodiscard]] int first_index(std::uint16_t wanted) const;
};

Layout read_layout(std::span<const std::uint8_t> bytes);

namespace tag = tiff_tag;

// Names for the values an operator meets: "LZW", "min-is-white", "RGB", ...
std::string compression_name(std::uint64_t compression);
std::string photometric_name(std::uint64_t photometric);

}  // namespace qor4::inspect
