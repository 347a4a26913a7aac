/*
 * Decodes a TIFF held in memory with libtiff and describes it in words. decode_meant_image() opens
 * the bytes through callbacks on a MemoryFile, copies the tags of the first directory, decides
 * from them whether the image is 8-bit gray, and only then decodes pixels. libtiff's errors go to
 * the same MemoryFile, which keeps the first one for the result. describe() works from the
 * finished MeantImage alone and needs no open file.
 */
#include "inspect/meant_image.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "inspect/tiff_layout.h"

namespace qor4::inspect {

namespace {

// libtiff reads the file from memory through these callbacks; writing is never asked for.
struct MemoryFile {
  // A view, not a copy: the caller's bytes must stay alive until the TIFF handle is closed.
  std::span<const std::uint8_t> bytes;
  toff_t position = 0;
  std::string first_error;
};

// Gives what is left when a read crosses the end: with 100 bytes and the position at 90, a request
// for 20 copies 10 and moves to 100. At or past the end it gives 0, which also keeps the
// subtraction below from wrapping.
tmsize_t read_memory(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->bytes.size()) {
    return 0;
  }
  const auto available = static_cast<std::size_t>(file->bytes.size() - file->position);
  const std::size_t count = std::min(static_cast<std::size_t>(size), available);
  std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_memory(thandle_t /*handle*/, void* /*buffer*/, tmsize_t /*size*/) {
  return 0;
}

// Any `whence` but SEEK_CUR and SEEK_END counts from the start. toff_t is unsigned, so a backward
// step arrives as a huge number and the addition wraps to the right place: -8 from the end of 100
// bytes gives 92. A position past the end is accepted here and dealt with by read_memory().
toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->position;
  } else if (whence == SEEK_END) {
    base = file->bytes.size();
  }
  file->position = base + offset;
  return file->position;
}

int close_memory(thandle_t /*handle*/) {
  return 0;
}

toff_t size_memory(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}

// Returning 0 says that there is no mapping, so libtiff fetches data through read_memory().
int map_memory(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void unmap_memory(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Keeps only the first message, cut to 511 characters, so that later errors do not replace the one
// that came before them. Returning 1 marks it as handled; otherwise libtiff would pass it on to
// its global handler.
int keep_first_error(TIFF* /*tif*/, void* user_data, const char* module, const char* format,
                     va_list arguments) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (file->first_error.empty()) {
    std::array<char, 512> text{};
    static_cast<void>(std::vsnprintf(text.data(), text.size(), format, arguments));
    file->first_error = module != nullptr ? std::string(module) + ": " + text.data() : text.data();
  }
  return 1;
}

int ignore_warning(TIFF* /*tif*/, void* /*user_data*/, const char* /*module*/,
                   const char* /*format*/, va_list /*arguments*/) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// `T` must be the exact type libtiff stores for the tag, such as 16 bits for BitsPerSample and 32
// for ImageWidth: the value is written through an untyped variadic pointer, and the compiler
// cannot catch a wrong width.
template <typename T>
T field_or(TIFF* tif, ttag_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetFieldDefaulted(tif, tag, &value) != 1) {
    return fallback;
  }
  return value;
}

// The first test that applies names the image, so the order sets the wording: a 16-bit RGB image
// is reported as colour, not as 16-bit. An empty result means 8-bit, one-sample gray.
std::string why_not_gray8(const MeantImage& image) {
  if (image.photometric == kNoPhotometric) {
    return "an image without PhotometricInterpretation, so black and white are not told apart";
  }
  if (image.photometric == PHOTOMETRIC_PALETTE) {
    return "a palette (colour map) image";
  }
  if (image.photometric != PHOTOMETRIC_MINISBLACK && image.photometric != PHOTOMETRIC_MINISWHITE) {
    return "a colour image (" + photometric_name(image.photometric) + ")";
  }
  if (image.samples_per_pixel != 1) {
    return "an image of " + std::to_string(image.samples_per_pixel) +
           " samples per pixel (gray with extra samples)";
  }
  if (image.bits_per_sample == 1) {
    return "a 1-bit (bilevel) image";
  }
  if (image.bits_per_sample != 8) {
    return "an image of " + std::to_string(image.bits_per_sample) + "-bit samples";
  }
  return {};
}

}  // namespace

MeantImage decode_meant_image(std::span<const std::uint8_t> bytes, std::size_t max_pixels) {
  MeantImage image;
  // Declared before the options and the handle so that it is destroyed after them: closing the
  // handle can still call back into it.
  MemoryFile file{bytes, 0, {}};
  const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
  // Limits a single libtiff allocation to 2^28 = 268,435,456 bytes, so that a damaged file
  // claiming huge sizes fails instead of taking that memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{1} << 28);
  // "m": no mapping (the bytes are in memory already); "c": report the strips as stored, not cut
  // into smaller ones.
  const std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt("image", "rmc", &file, read_memory, write_memory, seek_memory, close_memory,
                        size_memory, map_memory, unmap_memory, options.get()));
  if (!tif) {
    image.error = file.first_error.empty() ? "not a TIFF file libtiff can open" : file.first_error;
    return image;
  }
  image.opened = true;
  image.width = field_or<std::uint32_t>(tif.get(), TIFFTAG_IMAGEWIDTH, 0);
  image.height = field_or<std::uint32_t>(tif.get(), TIFFTAG_IMAGELENGTH, 0);
  image.bits_per_sample = field_or<std::uint16_t>(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
  image.samples_per_pixel = field_or<std::uint16_t>(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  // The fallback cannot be 0, because 0 is the valid value for min-is-white.
  image.photometric = field_or<std::uint16_t>(tif.get(), TIFFTAG_PHOTOMETRIC, kNoPhotometric);
  image.compression = field_or<std::uint16_t>(tif.get(), TIFFTAG_COMPRESSION, 1);
  image.fill_order = field_or<std::uint16_t>(tif.get(), TIFFTAG_FILLORDER, 1);
  image.planar_configuration = field_or<std::uint16_t>(tif.get(), TIFFTAG_PLANARCONFIG, 1);
  image.tiled = TIFFIsTiled(tif.get()) != 0;
  image.big_endian = TIFFIsBigEndian(tif.get()) != 0;
  image.strips = image.tiled ? 0 : TIFFNumberOfStrips(tif.get());
  image.rows_per_strip = field_or<std::uint32_t>(tif.get(), TIFFTAG_ROWSPERSTRIP, 0);
  // Reads the fields filled in above, so it must come after them.
  image.not_gray8 = why_not_gray8(image);
  image.gray8 = image.not_gray8.empty();

  // The product is taken in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass the limit.
  if (image.gray8 && image.width > 0 && image.height > 0 &&
      std::uint64_t{image.width} * image.height <= max_pixels) {
    // The RGBA interface undoes FillOrder, compression, tiling, min-is-white and orientation:
    // for 8-bit gray each channel is the gray value itself.
    const std::size_t count = std::size_t{image.width} * image.height;
    std::vector<std::uint32_t> raster(count);
    if (TIFFReadRGBAImageOriented(tif.get(), image.width, image.height, raster.data(),
                                  ORIENTATION_TOPLEFT, 0) == 1) {
      image.pixels.resize(count);
      std::transform(raster.begin(), raster.end(), image.pixels.begin(),
                     [](std::uint32_t rgba) { return static_cast<std::uint8_t>(TIFFGetR(rgba)); });
      image.decoded = true;
    } else if (image.error.empty()) {
      image.error =
          file.first_error.empty() ? "libtiff cannot decode the pixels" : file.first_error;
    }
  }
  // Counted last, so an error met while walking the directories comes too late to be reported as a
  // failure to decode the pixels.
  image.pages = static_cast<int>(TIFFNumberOfDirectories(tif.get()));
  return image;
}

std::string describe(const MeantImage& image) {
  if (!image.opened) {
    return "libtiff cannot open it (" + image.error + ")";
  }
  std::string text = image.big_endian ? "big-endian" : "little-endian";
  text += ", " + std::to_string(image.width) + "x" + std::to_string(image.height);
  text += ", " + std::to_string(image.bits_per_sample) + "-bit";
  text += ", " + std::to_string(image.samples_per_pixel) +
          (image.samples_per_pixel == 1 ? " sample" : " samples");
  text += ", " + photometric_name(image.photometric);
  text += ", " + compression_name(image.compression);
  // Only the unusual fill order and plane layout are mentioned; the usual ones leave no words in
  // the description.
  if (image.fill_order == FILLORDER_LSB2MSB) {
    text += ", FillOrder 2";
  }
  if (image.planar_configuration == PLANARCONFIG_SEPARATE) {
    text += ", separate planes";
  }
  text += image.tiled
              ? ", tiled"
              : ", " + std::to_string(image.strips) + (image.strips == 1 ? " strip" : " strips");
  text += ", " + std::to_string(image.pages) + (image.pages == 1 ? " page" : " pages");
  return text;
}

}  // namespace qor4::inspect
