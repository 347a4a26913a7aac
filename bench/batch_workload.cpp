// Writes the batch benchmark's workload into a folder: 200 distinct 640 x 640 images, an empty
// configuration, and the manifest of their 200 enrolments followed by every image matched against
// 50 of the templates (10,200 lines, one log), also as argument lists for xargs (four paths per
// line, one file per program) and as tab-separated lists for GNU parallel. Paths are relative to
// the folder, where every command is run.
//   batch_workload FOLDER [IMAGES [MATCHES_PER_IMAGE]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tiff_builder.h"

namespace {

constexpr std::uint32_t kSide = 640;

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
  char text[32];
  std::snprintf(text, sizeof text, "img%03u", image);
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: batch_workload FOLDER [IMAGES [MATCHES_PER_IMAGE]]\n", stderr);
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  const unsigned images = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 200;
  const unsigned matches = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 50;
  std::filesystem::create_directories(dir);
  for (unsigned i = 0; i < images; ++i) {
    const std::vector<std::uint8_t> file = qor4::test::grayscale_tiff(kSide, kSide, pixels_of(i));
    std::ofstream(dir / (name(i) + ".tif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::ofstream(dir / "qor4.conf");
  std::ofstream manifest(dir / "manifest.tsv");
  std::ofstream enroll_args(dir / "enroll.args");
  std::ofstream match_args(dir / "match.args");
  std::ofstream enroll_tsv(dir / "enroll.tsv");
  std::ofstream match_tsv(dir / "match.tsv");
  for (unsigned i = 0; i < images; ++i) {
    const std::string paths = name(i) + ".tif\t" + name(i) + ".tpl\tqor4.conf\tresults.log";
    manifest << "enroll\t" << paths << "\n";
    enroll_tsv << paths << "\n";
    enroll_args << name(i) << ".tif " << name(i) << ".tpl qor4.conf results.log\n";
  }
  for (unsigned i = 0; i < images; ++i) {
    for (unsigned k = 0; k < matches; ++k) {
      const unsigned t = (i + k * 4) % images;
      const std::string paths = name(i) + ".tif\t" + name(t) + ".tpl\tqor4.conf\tresults.log";
      manifest << "match\t" << paths << "\n";
      match_tsv << paths << "\n";
      match_args << name(i) << ".tif " << name(t) << ".tpl qor4.conf results.log\n";
    }
  }
  return 0;
}
