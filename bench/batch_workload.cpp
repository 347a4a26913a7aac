// Writes the batch benchmark's workload into a folder: 200 distinct 640 x 640 images, an empty
// configuration, and the manifest of their 200 enrolments followed by every image matched against
// 50 of the templates (10,200 lines, one log), also as argument lists for xargs (four paths per
// line, one file per program) and as tab-separated lists for GNU parallel. Paths are relative to
// the folder, where every command is run.
//   batch_workload FOLDER
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 640;
constexpr unsigned kImages = 200;
constexpr unsigned kMatchesPerImage = 50;

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFFU);
  put_u16(out, value >> 16);
}

// A little-endian 8-bit grayscale TIFF of one strip: header, pixels, then the directory.
std::vector<std::uint8_t> tiff_of(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
  const auto directory = static_cast<std::uint32_t>(8 + pixels.size());
  put_u32(file, directory);
  file.insert(file.end(), pixels.begin(), pixels.end());
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
  };
  const std::array<Entry, 9> entries = {{{256, 3, kSide},
                                         {257, 3, kSide},
                                         {258, 3, 8},
                                         {259, 3, 1},
                                         {262, 3, 1},
                                         {273, 4, 8},
                                         {277, 3, 1},
                                         {278, 3, kSide},
                                         {279, 4, kSide * kSide}}};
  put_u16(file, entries.size());
  for (const Entry& entry : entries) {
    put_u16(file, entry.tag);
    put_u16(file, entry.type);
    put_u32(file, 1);
    put_u32(file, entry.value);
  }
  put_u32(file, 0);
  return file;
}

// Smooth photo-like rows with a level of their own, so that the images' means differ.
std::vector<std::uint8_t> pixels_of(unsigned image) {
  std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide);
  std::uint32_t state = 2'654'435'761U * (image + 1);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      state = state * 1'664'525U + 1'013'904'223U;
      const std::uint32_t base = (image * 37 + x / 8 + y / 16) % 200;
      pixels[std::size_t{y} * kSide + x] = static_cast<std::uint8_t>(base + (state >> 28));
    }
  }
  return pixels;
}

std::string name(unsigned image) {
  std::string digits = std::to_string(image);
  return "img" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  for (const std::uint8_t byte : bytes) {
    out.put(static_cast<char>(byte));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() != 2) {
    std::cerr << "usage: batch_workload FOLDER\n";
    return 1;
  }
  const std::filesystem::path dir = arguments[1];
  std::filesystem::create_directories(dir);
  for (unsigned i = 0; i < kImages; ++i) {
    if (!write_file(dir / (name(i) + ".tif"), tiff_of(pixels_of(i)))) {
      std::cerr << "batch_workload: cannot write " << (dir / (name(i) + ".tif")) << "\n";
      return 1;
    }
  }
  const std::ofstream config(dir / "qor4.conf");
  std::ofstream manifest(dir / "manifest.tsv");
  std::ofstream enroll_args(dir / "enroll.args");
  std::ofstream match_args(dir / "match.args");
  std::ofstream enroll_tsv(dir / "enroll.tsv");
  std::ofstream match_tsv(dir / "match.tsv");
  for (unsigned i = 0; i < kImages; ++i) {
    const std::string paths = name(i) + ".tif\t" + name(i) + ".tpl\tqor4.conf\tresults.log";
    manifest << "enroll\t" << paths << "\n";
    enroll_tsv << paths << "\n";
    enroll_args << name(i) << ".tif " << name(i) << ".tpl qor4.conf results.log\n";
  }
  for (unsigned i = 0; i < kImages; ++i) {
    for (unsigned k = 0; k < kMatchesPerImage; ++k) {
      const unsigned t = (i + k * 4) % kImages;
      const std::string paths = name(i) + ".tif\t" + name(t) + ".tpl\tqor4.conf\tresults.log";
      manifest << "match\t" << paths << "\n";
      match_tsv << paths << "\n";
      match_args << name(i) << ".tif " << name(t) << ".tpl qor4.conf results.log\n";
    }
  }
  return manifest && enroll_args && match_args && enroll_tsv && match_tsv && config ? 0 : 1;
}
