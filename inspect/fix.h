// Rewrites an image into the one form the programs read as its writer meant: little-endian,
// header then directory then the pixels as one uncompressed black-is-zero strip, so that every
// position lies within the first 64 KiB's reach of the reader's 16-bit values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "inspection.h"

namespace qor4::inspect {

// The bytes of that form for `pixels` (width x height bytes, black is zero).
std::vector<std::uint8_t> canonical_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels);

// Why an inspected file cannot be rewritten without guessing, or empty when it can.
std::string why_not_fixable(const Inspection& found);

struct FixResult {
  bool written = false;
  std::string message;  // why no copy was kept, when none was
};

// Writes the copy to `output` (creating its folder), loads it back with the project's reader and
// keeps it only when the reader takes exactly libtiff's pixels from it.
FixResult fix_file(const Inspection& found, const std::filesystem::path& output,
                   ImageWorkspace& workspace);

}  // namespace qor4::inspect
