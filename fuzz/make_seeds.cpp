// make_seeds FOLDER: writes small TIFF files that reach each branch of the reader into FOLDER,
// the generated half of the fuzzer's seed corpus (the test fixtures are the other half).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"
#include "tiff_writer/tiff_writer.h"

namespace {

using qor4::test::Entry;
using qor4::test::TiffBuilder;
using Bytes = std::vector<std::uint8_t>;

bool save(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name + ".tif", std::ios::binary);
  out << std::string(bytes.begin(), bytes.end());
  out.close();
  return !out.fail();
}

Bytes ramp(std::size_t count) {
  Bytes pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return pixels;
}

Bytes with_entries(std::vector<Entry> entries, std::uint32_t width, std::uint32_t height) {
  TiffBuilder tiff;
  const std::uint32_t pixels = tiff.append(ramp(static_cast<std::size_t>(width) * height));
  for (Entry& entry : entries) {
    if (entry.tag == 273) {
      entry.value = pixels;
    }
  }
  tiff.directory(entries);
  return tiff.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() != 2) {
    static_cast<void>(std::fputs("usage: make_seeds FOLDER\n", stderr));
    return 1;
  }
  const std::string folder = arguments[1];
  bool saved = true;
  saved &= save(folder, "plain-8x6", with_entries(qor4::test::grayscale_entries(8, 6, 0), 8, 6));
  saved &= save(folder, "uniform-21", qor4::test::uniform_tiff(10, 10, 21));
  saved &= save(folder, "uniform-19", qor4::test::uniform_tiff(10, 10, 19));
  saved &= save(folder, "no-rows", with_entries({{256, 3, 1, 4}, {273, 4, 1, 0}}, 0, 0));

  // Each checked entry with a refused value.
  const std::array<std::pair<std::uint16_t, std::uint32_t>, 6> refusals = {
      {{254, 1}, {258, 16}, {259, 5}, {262, 0}, {277, 3}, {284, 2}}};
  for (const auto& [tag, value] : refusals) {
    auto entries = qor4::test::grayscale_entries(4, 4, 0);
    for (Entry& entry : entries) {
      if (entry.tag == tag) {
        entry.value = value;
      }
    }
    saved &= save(folder, "refused-" + std::to_string(tag), with_entries(entries, 4, 4));
  }

  // Two strips through a LONG offset array.
  saved &= save(folder, "two-strips", qor4::test::two_strip_tiff(4, 4, ramp(16)).tiff.bytes());
  {  // More entries than a 512-byte scratch area would hold.
    std::vector<Entry> entries(40, Entry{999, 3, 1, 0});
    for (const Entry& entry : qor4::test::grayscale_entries(3, 3, 0)) {
      entries.push_back(entry);
    }
    saved &= save(folder, "large-directory", with_entries(entries, 3, 3));
  }
  {  // Larger than the image store.
    saved &=
        save(folder, "too-large", with_entries(qor4::test::grayscale_entries(641, 641, 0), 1, 1));
  }
  {  // The directory before the pixels, and a header that is all there is.
    const Bytes bytes = qor4::tiff::grayscale_tiff(2, 2, ramp(4));
    saved &= save(folder, "directory-first", bytes);
    saved &= save(folder, "header-only", Bytes(bytes.begin(), bytes.begin() + 8));
  }
  if (!saved) {
    static_cast<void>(std::fputs("make_seeds: cannot write the seeds\n", stderr));
  }
  return saved ? 0 : 1;
}
