// Writes a batch benchmark's workload into a folder: distinct 640 x 640 images, an empty
// configuration and a manifest whose lines all append to one log. Paths are relative to the
// folder, where every command is run.
//   batch_workload FOLDER           200 images, their 200 enrolments, then every image matched
//                                   against 50 of the templates (10,200 lines); also as argument
//                                   lists for xargs (four paths per line, one file per program)
//                                   and as tab-separated lists for GNU parallel
//   batch_workload FOLDER new N     every image new: N images, each enrolled then matched against
//                                   its own template (2N lines)
//   batch_workload FOLDER all N     all against all: N images, their N enrolments, then every
//                                   image matched against every template (N + N * N lines)
// With a shape, images.list holds the images' names, one a line.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 640;
constexpr unsigned kImages = 200;
constexpr unsigned kMatchesPerImage = 50;
constexpr unsigned long kMostImages = 1'000'000;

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
  const std::string text(bytes.begin(), bytes.end());  // one write of the whole file
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool write_images(const std::filesystem::path& dir, unsigned images) {
  for (unsigned i = 0; i < images; ++i) {
    if (!write_file(dir / (name(i) + ".tif"), tiff_of(pixels_of(i)))) {
      std::cerr << "batch_workload: cannot write " << (dir / (name(i) + ".tif")) << "\n";
      return false;
    }
  }
  return true;
}

std::string paths_of(unsigned image, unsigned enrolled) {
  return name(image) + ".tif\t" + name(enrolled) + ".tpl\tqor4.conf\tresults.log";
}

// The shapes "new" and "all": the images, the configuration, the manifest and images.list.
int write_shape(const std::filesystem::path& dir, std::string_view shape, unsigned images) {
  if (!write_images(dir, images)) {
    return 1;
  }
  const std::ofstream config(dir / "qor4.conf");
  std::ofstream manifest(dir / "manifest.tsv");
  std::ofstream list(dir / "images.list");
  for (unsigned i = 0; i < images; ++i) {
    list << name(i) << ".tif\n";
  }
  if (shape == "new") {
    for (unsigned i = 0; i < images; ++i) {
      manifest << "enroll\t" << paths_of(i, i) << "\nmatch\t" << paths_of(i, i) << "\n";
    }
  } else {
    for (unsigned i = 0; i < images; ++i) {
      manifest << "enroll\t" << paths_of(i, i) << "\n";
    }
    for (unsigned i = 0; i < images; ++i) {
      for (unsigned t = 0; t < images; ++t) {
        manifest << "match\t" << paths_of(i, t) << "\n";
      }
    }
  }
  return manifest && list && config ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  const bool shaped = arguments.size() == 4 && (std::string_view(arguments[2]) == "new" ||
                                                std::string_view(arguments[2]) == "all");
  if (arguments.size() != 2 && !shaped) {
    std::cerr << "usage: batch_workload FOLDER [new|all IMAGES]\n";
    return 1;
  }
  const std::filesystem::path dir = arguments[1];
  std::filesystem::create_directories(dir);
  if (shaped) {
    const unsigned long images = std::stoul(arguments[3]);
    if (images == 0 || images > kMostImages) {
      std::cerr << "batch_workload: IMAGES must be 1 to " << kMostImages << "\n";
      return 1;
    }
    return write_shape(dir, arguments[2], static_cast<unsigned>(images));
  }
  if (!write_images(dir, kImages)) {
    return 1;
  }
  const std::ofstream config(dir / "qor4.conf");
  std::ofstream manifest(dir / "manifest.tsv");
  std::ofstream enroll_args(dir / "enroll.args");
  std::ofstream match_args(dir / "match.args");
  std::ofstream enroll_tsv(dir / "enroll.tsv");
  std::ofstream match_tsv(dir / "match.tsv");
  for (unsigned i = 0; i < kImages; ++i) {
    const std::string paths = paths_of(i, i);
    manifest << "enroll\t" << paths << "\n";
    enroll_tsv << paths << "\n";
    enroll_args << name(i) << ".tif " << name(i) << ".tpl qor4.conf results.log\n";
  }
  for (unsigned i = 0; i < kImages; ++i) {
    for (unsigned k = 0; k < kMatchesPerImage; ++k) {
      const unsigned t = (i + k * 4) % kImages;
      const std::string paths = paths_of(i, t);
      manifest << "match\t" << paths << "\n";
      match_tsv << paths << "\n";
      match_args << name(i) << ".tif " << name(t) << ".tpl qor4.conf results.log\n";
    }
  }
  return manifest && enroll_args && match_args && enroll_tsv && match_tsv && config ? 0 : 1;
}
