// TIFF files written by common Debian tools from one source image, loaded as the programs load
// them: which are read as their writer meant, which load other pixels, and which are refused.
// tests/fixtures/writers/README.md explains each file; make-fixtures.sh there wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "shared/byte_source.h"
#include "shared/image_store.h"
#include "shared/tiff_reader.h"
#include "tests/support/files.h"
#include "tests/support/tools.h"

namespace qor4 {
namespace {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads one whitespace-separated decimal of a PGM header, skipping "#" comments.
int pgm_number(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
  while (at < bytes.size() && (std::isspace(bytes[at]) != 0 || bytes[at] == '#')) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') {
        ++at;
      }
    } else {
      ++at;
    }
  }
  int value = -1;
  while (at < bytes.size() && std::isdigit(bytes[at]) != 0) {
    value = (value < 0 ? 0 : value * 10) + (bytes[at] - '0');
    ++at;
  }
  return value;
}

// A binary 8-bit PGM ("P5", maxval 255). Fails the calling test on anything else.
Image read_pgm(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = test::read_bytes(path);
  Image image;
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') {
    ADD_FAILURE() << path << " is not a binary PGM";
    return image;
  }
  std::size_t at = 2;
  image.width = pgm_number(bytes, at);
  image.height = pgm_number(bytes, at);
  const int maxval = pgm_number(bytes, at);
  const auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || maxval != 255 || bytes.size() != at + 1 + count) {
    ADD_FAILURE() << path << " is not an 8-bit PGM of the size its header gives";
    return image;
  }
  image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), bytes.end());
  return image;
}

std::uint8_t reverse_bits(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    reversed = static_cast<std::uint8_t>((reversed << 1) | ((byte >> bit) & 1));
  }
  return reversed;
}

// What the store holds after a load with status ok.
enum class Pixels {
  none,          // refused: the pixels are not used
  source,        // exactly the source image's pixels
  bit_reversed,  // each source byte with its bit order reversed
};

struct WriterCase {
  const char* file;
  ReaderStatus status;
  std::int32_t width;  // width and height as the directory walk left them
  std::int32_t height;
  Pixels pixels;
};

std::ostream& operator<<(std::ostream& out, const WriterCase& writer_case) {
  return out << writer_case.file;
}

// One row per file; README.md in the fixture folder says why each loads as it does.
const WriterCase kWriterCases[] = {
    // Read as meant: one strip, or strips whose offset array lies before 64 KiB.
    {"imagemagick.tif", ReaderStatus::ok, 37, 23, Pixels::source},
    {"graphicsmagick-grayscale.tif", ReaderStatus::ok, 37, 23, Pixels::source},
    {"pillow.tif", ReaderStatus::ok, 37, 23, Pixels::source},
    {"tiffcp-one-strip.tif", ReaderStatus::ok, 37, 23, Pixels::source},
    {"tiffcp-4-rows.tif", ReaderStatus::ok, 37, 23, Pixels::source},
    // FillOrder 2 is not consulted: the stored, bit-reversed bytes are the pixels.
    {"raw2tiff-fillorder2.tif", ReaderStatus::ok, 37, 23, Pixels::bit_reversed},
    // RowsPerStrip 221 > 23 marks the file multi-strip; the first pixels become a position.
    {"netpbm-default.tif", ReaderStatus::incomplete, 37, 23, Pixels::none},
    // The offset array lies past 64 KiB; its position's low 16 bits point into the pixels.
    {"netpbm-past-64k.tif", ReaderStatus::incomplete, 333, 207, Pixels::none},
    {"graphicsmagick-default.tif", ReaderStatus::not_black_is_zero, 37, 23, Pixels::none},
    {"netpbm-min-is-white.tif", ReaderStatus::not_black_is_zero, 37, 23, Pixels::none},
    {"imagemagick-lzw.tif", ReaderStatus::compressed, 37, 23, Pixels::none},
    {"imagemagick-16-bit.tif", ReaderStatus::not_8_bits, 37, 23, Pixels::none},
    {"imagemagick-rgb.tif", ReaderStatus::not_8_bits, 37, 23, Pixels::none},
    {"tiffcp-big-endian.tif", ReaderStatus::not_little_endian, 0, 0, Pixels::none},
};

const std::string kFixtureFolder = "tests/fixtures/writers/";

std::vector<std::uint8_t> expected_pixels(const Image& source, Pixels pixels) {
  std::vector<std::uint8_t> expected = source.pixels;
  if (pixels == Pixels::bit_reversed) {
    for (std::uint8_t& byte : expected) {
      byte = reverse_bits(byte);
    }
  }
  return expected;
}

// The first `count` pixels of the store.
std::vector<std::uint8_t> first_pixels(const ImageStore& store, std::size_t count) {
  return {store.pixels.begin(), store.pixels.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Loads `file` as the programs do and checks it against `writer_case`.
void expect_loads_as_documented(const std::filesystem::path& file, const WriterCase& writer_case,
                                const Image& source) {
  const std::vector<std::uint8_t> bytes = test::read_bytes(file);
  auto store = std::make_unique<ImageStore>();
  const auto workspace = std::make_unique<ReaderWorkspace>();
  MemorySource memory(bytes);
  const ReaderStatus status = load_tiff(memory, *workspace, *store);

  EXPECT_EQ(status, writer_case.status);
  EXPECT_EQ(store->width, writer_case.width);
  EXPECT_EQ(store->height, writer_case.height);
  if (writer_case.pixels == Pixels::none || status != ReaderStatus::ok) {
    return;
  }
  ASSERT_EQ(store->width, source.width);
  ASSERT_EQ(store->height, source.height);
  EXPECT_EQ(first_pixels(*store, source.pixels.size()),
            expected_pixels(source, writer_case.pixels));
}

class WriterFixture : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterFixture, LoadsAsDocumented) {
  const Image source = read_pgm(test::source_file(kFixtureFolder + "source.pgm"));
  ASSERT_FALSE(source.pixels.empty());
  expect_loads_as_documented(test::source_file(kFixtureFolder + GetParam().file), GetParam(),
                             source);
}

std::string case_name(const testing::TestParamInfo<WriterCase>& info) {
  std::string name = info.param.file;
  name.resize(std::min(name.size(), name.find('.')));
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(CommittedFiles, WriterFixture, testing::ValuesIn(kWriterCases), case_name);

// Which program on a search path is taken for ImageMagick's convert. Each stand-in is a script
// in folder "a" or "b" (searched in that order) that prints one line to any arguments.
struct StandIn {
  const char* path;  // "a/convert", ...
  const char* answer;
  bool executable = true;
};

struct LookupCase {
  const char* name;
  std::vector<StandIn> stand_ins;
  const char* expected;  // the stand-in taken, or "" for none
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

const char* const kImageMagickAnswer = "Version: ImageMagick 6.9.11-60 Q16 x86_64";

class ToolLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ToolLookup, TakesTheFirstProgramThatAnswersAsItself) {
  const LookupCase& c = GetParam();
  const test::TempDir dir;
  for (const StandIn& stand_in : c.stand_ins) {
    const std::filesystem::path path = dir.path() / stand_in.path;
    std::filesystem::create_directories(path.parent_path());
    test::write_text(path, std::string("#!/bin/sh\necho '") + stand_in.answer + "'\n");
    std::filesystem::permissions(path, stand_in.executable ? std::filesystem::perms::owner_all
                                                           : std::filesystem::perms::owner_read);
  }
  const std::string search_path = dir.file("a") + ":" + dir.file("b");
  const std::string expected = *c.expected == '\0' ? "" : dir.file(c.expected);
  EXPECT_EQ(test::find_tool(test::kImageMagick, search_path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolLookup,
    testing::Values(LookupCase{"unrelated_convert_first",
                               {{"a/convert", "convert: unit converter 0.1"},
                                {"b/convert", kImageMagickAnswer}},
                               "b/convert"},
                    LookupCase{"stand_in_that_names_the_program_it_is_not",
                               {{"a/convert", "convert: ImageMagick is not installed here"}},
                               ""},
                    LookupCase{"debian_name_past_an_unrelated_convert",
                               {{"a/convert", "convert: unit converter 0.1"},
                                {"b/convert-im6.q16", kImageMagickAnswer}},
                               "b/convert-im6.q16"},
                    LookupCase{
                        "first_real_one_on_the_path",
                        {{"a/convert", kImageMagickAnswer}, {"b/convert", kImageMagickAnswer}},
                        "a/convert"},
                    LookupCase{"not_executable", {{"a/convert", kImageMagickAnswer, false}}, ""}),
    [](const testing::TestParamInfo<LookupCase>& case_info) {
      return std::string(case_info.param.name);
    });

// The tools on this machine write every fixture afresh, and each loads as the committed one does:
// a newer tool that writes differently shows up here before it reaches a caller's files.
TEST(WriterTools, FreshFilesLoadAsDocumented) {
  const test::ToolFolder tools({&test::kImageMagick, &test::kGraphicsMagick, &test::kTiffcp,
                                &test::kRaw2tiff, &test::kPnmtotiff, &test::kPnmscale,
                                &test::kPillow});
  if (!tools.missing().empty()) {
    ASSERT_FALSE(test::tools_required()) << "writer tool missing: " << tools.missing();
    GTEST_SKIP() << "writer tool missing: " << tools.missing();
  }
  const test::TempDir scratch;
  const std::string script = test::source_file(kFixtureFolder + "make-fixtures.sh").string();
  ASSERT_TRUE(tools.run("bash '" + script + "' '" + scratch.path().string() + "'"));

  // The generator still draws the committed source image.
  EXPECT_EQ(test::read_bytes(scratch.path() / "source.pgm"),
            test::read_bytes(test::source_file(kFixtureFolder + "source.pgm")));
  const Image source = read_pgm(scratch.path() / "source.pgm");
  ASSERT_FALSE(source.pixels.empty());
  for (const WriterCase& writer_case : kWriterCases) {
    SCOPED_TRACE(writer_case.file);
    expect_loads_as_documented(scratch.path() / writer_case.file, writer_case, source);
  }
}

// The source with every pixel repeated `scale` times across and down.
Image scaled(const Image& source, std::int32_t scale) {
  Image image{source.width * scale, source.height * scale, {}};
  const auto source_width = static_cast<std::size_t>(source.width);
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      const auto row = static_cast<std::size_t>(y / scale);
      const auto column = static_cast<std::size_t>(x / scale);
      image.pixels.push_back(source.pixels[row * source_width + column]);
    }
  }
  return image;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The two rewrites README.md recommends; {in}, {out} and {rows} (the height) are filled in.
const char* const kConvertRewrite =
    "convert '{in}' -colorspace Gray -depth 8 -compress None '{out}'";
const char* const kTiffcpRewrite = "tiffcp -c none -f msb2lsb -r {rows} '{in}' '{out}'";

struct Rewrite {
  const char* file;
  const char* command;
  std::int32_t scale;  // the file holds the source enlarged this many times
};

const Rewrite kRewrites[] = {
    {"raw2tiff-fillorder2.tif", kConvertRewrite, 1},
    {"netpbm-default.tif", kConvertRewrite, 1},
    {"netpbm-past-64k.tif", kConvertRewrite, 9},
    {"graphicsmagick-default.tif", kConvertRewrite, 1},
    {"netpbm-min-is-white.tif", kConvertRewrite, 1},
    {"imagemagick-lzw.tif", kConvertRewrite, 1},
    {"imagemagick-16-bit.tif", kConvertRewrite, 1},
    {"imagemagick-rgb.tif", kConvertRewrite, 1},
    {"tiffcp-big-endian.tif", kConvertRewrite, 1},
    {"raw2tiff-fillorder2.tif", kTiffcpRewrite, 1},
    {"netpbm-default.tif", kTiffcpRewrite, 1},
    {"netpbm-past-64k.tif", kTiffcpRewrite, 9},
    {"imagemagick-lzw.tif", kTiffcpRewrite, 1},
    {"tiffcp-big-endian.tif", kTiffcpRewrite, 1},
};

// Each file that is refused or misread, rewritten as README.md says, loads with its writer's
// pixels.
TEST(WriterTools, RewrittenFilesLoadAsMeant) {
  const test::ToolFolder tools({&test::kImageMagick, &test::kTiffcp});
  if (!tools.missing().empty()) {
    ASSERT_FALSE(test::tools_required()) << "writer tool missing: " << tools.missing();
    GTEST_SKIP() << "writer tool missing: " << tools.missing();
  }
  const Image source = read_pgm(test::source_file(kFixtureFolder + "source.pgm"));
  ASSERT_FALSE(source.pixels.empty());
  const test::TempDir scratch;
  int index = 0;
  for (const Rewrite& rewrite : kRewrites) {
    // A fresh name for each row, so that a command that writes nothing cannot pass.
    const std::string output = scratch.file("rewritten-" + std::to_string(index++) + ".tif");
    const Image expected = scaled(source, rewrite.scale);
    std::string command = replace_all(rewrite.command, "{rows}", std::to_string(expected.height));
    command =
        replace_all(command, "{in}", test::source_file(kFixtureFolder + rewrite.file).string());
    command = replace_all(command, "{out}", output);
    SCOPED_TRACE(command);
    ASSERT_TRUE(tools.run(command));

    const std::vector<std::uint8_t> bytes = test::read_bytes(output);
    auto store = std::make_unique<ImageStore>();
    const auto workspace = std::make_unique<ReaderWorkspace>();
    MemorySource memory(bytes);
    ASSERT_EQ(load_tiff(memory, *workspace, *store), ReaderStatus::ok);
    ASSERT_EQ(store->width, expected.width);
    ASSERT_EQ(store->height, expected.height);
    EXPECT_EQ(first_pixels(*store, expected.pixels.size()), expected.pixels);
  }
}

}  // namespace
}  // namespace qor4
