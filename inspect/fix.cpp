/*
 * Turns an inspected image into a new grayscale TIFF built from libtiff's pixels, and keeps it
 * only after a trial load. The bytes go to a ".partial" file, come back from there through the
 * project's reader and are compared with the pixels meant; a rename then puts the copy in place. A
 * failure after writing begins removes the partial file, so an incomplete copy does not stay under
 * the output name.
 */
#include "inspect/fix.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "inspect/file_io.h"
#include "tiff_writer/tiff_writer.h"

namespace qor4::inspect {

namespace {

// Ends a fix that kept no copy: removes what was written and says why.
FixResult not_kept(const std::filesystem::path& partial, bool failed, std::string message) {
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  return {false, failed, std::move(message)};
}

}  // namespace

// The order picks the most useful reason: an image above the store's size is reported by its size
// before the lack of decoded pixels is looked at.
std::string why_not_fixable(const Inspection& found) {
  const MeantImage& meant = found.meant;
  if (!meant.opened) {
    return "libtiff cannot open it (" + meant.error + ")";
  }
  if (!meant.gray8) {
    return meant.not_gray8 + ": convert it to 8-bit grayscale first";
  }
  // The width is widened first, since a product of two 32-bit sizes can wrap around to a small
  // number.
  if (std::uint64_t{meant.width} * meant.height > kImageStoreBytes) {
    return std::to_string(meant.width) + " x " + std::to_string(meant.height) +
           " pixels: " + reader_status_message(ReaderStatus::too_large);
  }
  if (!meant.decoded) {
    return meant.width == 0 || meant.height == 0
               ? std::string("the image has no pixels")
               : "libtiff cannot decode the pixels (" + meant.error + ")";
  }
  return {};
}

FixResult fix_file(const Inspection& found, const std::filesystem::path& output,
                   ImageWorkspace& workspace) {
  if (std::string why = why_not_fixable(found); !why.empty()) {
    return {false, false, std::move(why)};
  }
  const MeantImage& meant = found.meant;
  const std::vector<std::uint8_t> bytes =
      tiff::grayscale_tiff(meant.width, meant.height, meant.pixels);

  std::error_code error;
  std::filesystem::create_directories(output.parent_path(), error);
  if (error) {
    return {false, true, "cannot create " + output.parent_path().string() + ": " + error.message()};
  }
  // The partial file is in the output's own folder, so the rename need not cross file systems.
  std::filesystem::path partial = output;
  partial += ".partial";
  std::string io_error;
  if (!write_whole_file(partial.string(), bytes, io_error)) {
    return not_kept(partial, true, io_error);
  }
  // Check what reached the disk, not the bytes in memory.
  std::vector<std::uint8_t> written;
  // The limit is the exact number of bytes written, so a longer file counts as a failed read.
  if (!read_whole_file(partial.string(), bytes.size(), written, io_error)) {
    return not_kept(partial, true, io_error);
  }
  ReaderTrace trace;
  const ReaderStatus status = measure_from_memory(written, workspace, &trace).status;
  const ImageStore& store = workspace.store;
  // The sizes are compared first: std::equal runs for the length of meant.pixels and relies on the
  // store holding as many. The trial load has by now replaced what the workspace held from the
  // inspection.
  const bool same = status == ReaderStatus::ok &&
                    static_cast<std::uint32_t>(store.width) == meant.width &&
                    static_cast<std::uint32_t>(store.height) == meant.height &&
                    std::equal(meant.pixels.begin(), meant.pixels.end(), store.pixels.begin());
  if (!same) {
    return not_kept(
        partial, false,
        std::string("the rewritten copy does not load as meant: ") + reader_status_message(status));
  }
  std::filesystem::rename(partial, output, error);
  if (error) {
    return not_kept(partial, true,
                    "cannot rename the copy to " + output.string() + ": " + error.message());
  }
  FixResult result{true, false, {}};
  if (meant.pages > 1) {
    result.message = "the first of " + std::to_string(meant.pages) + " pages";
  }
  return result;
}

}  // namespace qor4::inspect
