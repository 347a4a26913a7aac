// What the file's writer meant, as libtiff decodes it: the image's description and, for an 8-bit
// one-sample grayscale image small enough for the programs, its pixels with black as zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qor4::inspect {

// MeantImage::photometric when the file has no PhotometricInterpretation (libtiff has no default).
inline constexpr std::uint16_t kNoPhotometric = 0xFFFF;

struct MeantImage {
  bool opened = false;  // libtiff accepted the file and its first directory
  std::string error;    // libtiff's first error message, when it stopped
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t photometric = 0;
  std::uint16_t compression = 0;
  std::uint16_t fill_order = 0;
  std::uint16_t planar_configuration = 0;
  bool tiled = false;
  bool big_endian = false;
  std::uint32_t strips = 0;
  std::uint32_t rows_per_strip = 0;
  int pages = 0;  // directories in the file
  // 8-bit, one sample, min-is-black or min-is-white: the only kind the programs can read right.
  bool gray8 = false;
  std::string not_gray8;  // what it is instead: "an image of 16-bit samples", ...
  bool decoded = false;   // `pixels` holds width x height bytes, black is zero
  std::vector<std::uint8_t> pixels;
};

// Decodes the first directory of `bytes`. Pixels are decoded only for a gray8 image of at most
// `max_pixels` pixels.
MeantImage decode_meant_image(std::span<const std::uint8_t> bytes, std::size_t max_pixels);

// A short description: "big-endian, LZW, 8-bit, 1 sample, min-is-black, 6 strips, 1 page".
std::string describe(const MeantImage& image);

}  // namespace qor4::inspect
