/*
 * Builds a plain one-strip TIFF from the pixels libtiff decoded and puts it on disk only after
 * proving that it loads. A file first passes a chain of reasons against rewriting; the copy is
 * then written under a temporary name, read back, measured with the project's reader and compared
 * with libtiff's pixels. Only an exact match is renamed to the final path. The caller's workspace
 * is reused for that load, so its image store afterwards describes the copy.
 */
#include "fix.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qor4::inspect {

namespace {

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// One directory entry holding a single value. The value is kept in 32 bits and cut to its low 16
// on output when the type is SHORT.
struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t value;
};

// Low byte first whatever the host's byte order: 300 (0x012C) becomes 2C 01.
void put_u16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  bytes.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  put_u16(bytes, value & 0xFFFFU);
  put_u16(bytes, value >> 16U);
}

// A file that cannot be opened gives an empty vector, not an error; the load check in fix_file has
// to catch it.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::uint8_t> canonical_tiff(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> pixels) {
  constexpr std::uint32_t kHeaderBytes = 8;
  constexpr std::uint32_t kFieldCount = 11;
  // Header 8, entry count 2, eleven entries of 12 and the next-directory position 4 make 146.
  // Adding a field without raising kFieldCount, or changing what is written below, would make
  // StripOffsets point at the wrong byte.
  constexpr std::uint32_t kPixelData = kHeaderBytes + 2 + 12 * kFieldCount + 4;
  // In ascending tag order, as TIFF asks; ImageLength comes before RowsPerStrip, so the reader
  // compares RowsPerStrip with the real height and takes the image as one strip.
  const std::array<Field, kFieldCount> fields = {{
      {254, kLong, 0},               // NewSubfileType: the main image
      {256, kShort, width},          // ImageWidth
      {257, kShort, height},         // ImageLength
      {258, kShort, 8},              // BitsPerSample
      {259, kShort, 1},              // Compression: none
      {262, kShort, 1},              // PhotometricInterpretation: black is zero
      {273, kLong, kPixelData},      // StripOffsets: the one strip, right after the directory
      {277, kShort, 1},              // SamplesPerPixel
      {278, kShort, height},         // RowsPerStrip: all rows in one strip
      {279, kLong, width * height},  // StripByteCounts
      {284, kShort, 1},              // PlanarConfiguration: contiguous
  }};
  std::vector<std::uint8_t> bytes{'I', 'I'};
  bytes.reserve(kPixelData + pixels.size());
  put_u16(bytes, 42);
  put_u32(bytes, kHeaderBytes);
  put_u16(bytes, kFieldCount);
  // Each entry is 12 bytes: tag 2, type 2, count 4, value 4.
  for (const Field& field : fields) {
    put_u16(bytes, field.tag);
    put_u16(bytes, field.type);
    put_u32(bytes, 1);
    // A SHORT fills the first two bytes of the 4-byte value field, so two zero bytes must follow
    // to keep the next entry aligned.
    if (field.type == kShort) {
      put_u16(bytes, field.value);
      put_u16(bytes, 0);
    } else {
      put_u32(bytes, field.value);
    }
  }
  put_u32(bytes, 0);  // no further directory
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

// The first obstacle found is the answer, so the order decides the message: an oversized image is
// reported by its size even when it was not decoded either.
std::string why_not_fixable(const Inspection& found) {
  const MeantImage& meant = found.meant;
  if (!meant.opened) {
    return "libtiff cannot open it (" + meant.error + ")";
  }
  if (meant.pages > 1) {
    return "a multi-page file (" + std::to_string(meant.pages) +
           " pages): split it into one file per page first";
  }
  if (!meant.gray8) {
    return meant.not_gray8 + ": convert it to 8-bit grayscale first";
  }
  // Multiplied in 64 bits: in 32 bits 65,536 x 65,536 would wrap to 0 and pass the limit.
  if (std::uint64_t{meant.width} * meant.height > kImageStoreBytes) {
    return std::to_string(meant.width) + " x " + std::to_string(meant.height) +
           " pixels is more than the programs' 409,600-pixel image store";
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
  FixResult result;
  result.message = why_not_fixable(found);
  if (!result.message.empty()) {
    return result;
  }
  const MeantImage& meant = found.meant;
  const std::vector<std::uint8_t> bytes = canonical_tiff(meant.width, meant.height, meant.pixels);

  std::error_code error;
  std::filesystem::create_directories(output.parent_path(), error);
  if (error) {
    result.message = "cannot create " + output.parent_path().string() + ": " + error.message();
    return result;
  }
  // The temporary file sits in the output's own folder, so the later rename stays within one file
  // system, and an earlier copy at the output path is untouched until then.
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    const std::string text(bytes.begin(), bytes.end());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the stream state tested next also covers errors from the last
    // bytes.
    out.close();
    if (!out) {
      std::filesystem::remove(partial, error);
      result.message = "cannot write " + partial.string();
      return result;
    }
  }
  // Check what reached the disk, not the bytes in memory.
  const std::vector<std::uint8_t> written = read_file(partial);
  ReaderTrace trace;
  const ReaderStatus status = measure_from_memory(written, workspace, &trace).status;
  const ImageStore& store = workspace.store;
  // Status and size are tested before the pixels, because equal bytes are not enough: a 4 x 2 and
  // a 2 x 4 image can hold the same 8 bytes.
  const bool same = status == ReaderStatus::ok &&
                    static_cast<std::uint32_t>(store.width) == meant.width &&
                    static_cast<std::uint32_t>(store.height) == meant.height &&
                    std::equal(meant.pixels.begin(), meant.pixels.end(), store.pixels.begin());
  if (!same) {
    std::filesystem::remove(partial, error);
    result.message = "the rewritten copy does not load as meant (status " +
                     std::to_string(static_cast<int>(status)) + ")";
    return result;
  }
  std::filesystem::rename(partial, output, error);
  if (error) {
    std::filesystem::remove(partial, error);
    result.message = "cannot rename the copy to " + output.string();
    return result;
  }
  result.written = true;
  return result;
}

}  // namespace qor4::inspect
