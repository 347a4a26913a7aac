// Rewrites an image into the one form the programs read as its writer meant (the project's TIFF
// writer: header, directory, then the pixels as one uncompressed black-is-zero strip).
#pragma once

#include <filesystem>
#include <string>

#include "inspect/inspection.h"
#include "shared/image_measure.h"

namespace qor4::inspect {

// Why an inspected file cannot be rewritten without guessing, or empty when it can.
std::string why_not_fixable(const Inspection& found);

struct FixResult {
  bool written = false;
  // A file system operation on the copy failed (creating its folder, writing it, reading it
  // back, renaming it): an error of qor4_inspect itself, not a property of the image.
  bool failed = false;
  // Why no copy was kept; for a copy that was kept, what it holds when that is less than the
  // whole file ("the first of 2 pages").
  std::string message;
};

// Writes the copy to `output` (creating its folder), loads it back with the project's reader and
// keeps it only when the reader takes exactly libtiff's pixels from it. Of a multi-page file the
// copy holds the first page, the one the programs read.
FixResult fix_file(const Inspection& found, const std::filesystem::path& output,
                   ImageWorkspace& workspace);

}  // namespace qor4::inspect
