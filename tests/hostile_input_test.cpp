// The reader on damaged and hostile files: every prefix of a good file, every single-byte change
// of its header, directory and strip offset array, directories and sizes at their limits, and
// positions at the edges of the signed 32-bit range.
//
// Each file is also judged by an independent model written straight from the reader's rules on
// the whole byte vector, so a status is not merely one the reader may return but the one this
// file must give, and a load that succeeds must hold exactly the pixels the model finds. The
// files live in vectors of exactly their size: under AddressSanitizer a read past the end of
// one is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shared/byte_order.h"
#include "shared/byte_source.h"
#include "shared/gray_level.h"
#include "shared/mapped_source.h"
#include "shared/sys_io.h"
#include "shared/tiff_reader.h"
#include "tests/support/files.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

using test::Entry;
using test::kLong;
using test::kShort;
using test::ramp;
using test::TiffBuilder;
using Bytes = std::vector<std::uint8_t>;

// What a file must give: the status and, on success, the size and the pixels.
struct Verdict {
  ReaderStatus status = ReaderStatus::ok;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes pixels;
};

std::uint64_t u16_at(const Bytes& f, std::uint64_t at) {
  return static_cast<std::uint64_t>(f[at]) | (static_cast<std::uint64_t>(f[at + 1]) << 8U);
}
std::uint64_t u32_at(const Bytes& f, std::uint64_t at) {
  return u16_at(f, at) | (u16_at(f, at + 2) << 16U);
}

// The reader's rules, applied to the whole file at once.
Verdict model(const Bytes& f) {
  const std::uint64_t size = f.size();
  const auto refuse = [](ReaderStatus status) { return Verdict{status, 0, 0, {}}; };
  constexpr std::uint64_t kSignedLimit = 1ULL << 31U;
  if (size < 8) {
    return refuse(ReaderStatus::incomplete);
  }
  if (u16_at(f, 0) != 0x4949) {
    return refuse(ReaderStatus::not_little_endian);
  }
  if (u16_at(f, 2) != 42) {
    return refuse(ReaderStatus::not_version_42);
  }
  const std::uint64_t directory = u32_at(f, 4);
  if (directory >= kSignedLimit || directory + 2 > size) {
    return refuse(ReaderStatus::incomplete);
  }
  const std::uint64_t count = u16_at(f, directory);
  if (count == 0 || directory + 2 + 12 * count > size) {
    return refuse(ReaderStatus::incomplete);
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<std::uint64_t> data_offset;
  bool multi_strip = false;
  const std::pair<std::uint64_t, ReaderStatus> checked[] = {
      {254, ReaderStatus::not_main_image}, {258, ReaderStatus::not_8_bits},
      {259, ReaderStatus::compressed},     {262, ReaderStatus::not_black_is_zero},
      {277, ReaderStatus::not_one_sample}, {284, ReaderStatus::not_contiguous_planes}};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = directory + 2 + 12 * i;
    const std::uint64_t tag = u16_at(f, entry);
    const std::uint64_t value = u16_at(f, entry + 8);
    for (const auto& [checked_tag, status] : checked) {
      const std::uint64_t wanted = checked_tag == 254 ? 0 : checked_tag == 258 ? 8 : 1;
      if (tag == checked_tag && value != wanted) {
        return refuse(status);
      }
    }
    if (tag == 256) {
      width = value;
    } else if (tag == 257) {
      height = value;
    } else if (tag == 273) {
      data_offset = value;
    } else if (tag == 278 && value != height) {
      multi_strip = true;
    }
  }
  if (!data_offset) {
    return refuse(ReaderStatus::incomplete);
  }
  if (width * height > 409'600) {
    return refuse(ReaderStatus::too_large);
  }
  std::uint64_t start = *data_offset;
  if (multi_strip) {
    if (start + 4 > size) {
      return refuse(ReaderStatus::incomplete);
    }
    start = u32_at(f, start);
  }
  if (start >= kSignedLimit) {
    return refuse(ReaderStatus::incomplete);
  }
  if (height > 0 && (width == 0 || start + width * height > size)) {
    return refuse(ReaderStatus::incomplete);
  }
  Verdict verdict{
      ReaderStatus::ok, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
  if (height > 0) {
    verdict.pixels.assign(f.begin() + static_cast<std::ptrdiff_t>(start),
                          f.begin() + static_cast<std::ptrdiff_t>(start + width * height));
  }
  return verdict;
}

const std::set<ReaderStatus> kReaderStatuses = {ReaderStatus::ok,
                                                ReaderStatus::incomplete,
                                                ReaderStatus::not_little_endian,
                                                ReaderStatus::not_version_42,
                                                ReaderStatus::not_main_image,
                                                ReaderStatus::not_8_bits,
                                                ReaderStatus::compressed,
                                                ReaderStatus::not_black_is_zero,
                                                ReaderStatus::not_one_sample,
                                                ReaderStatus::not_contiguous_planes,
                                                ReaderStatus::too_large};

// One workspace for every load, as a long-lived caller keeps it: each load must give what it
// gives in a fresh process, whatever the one before it left.
ImageWorkspace& workspace() {
  static const auto work = std::make_unique<ImageWorkspace>();
  return *work;
}

// Loads `f` from memory and compares the result with the model; returns the status.
ReaderStatus load_and_judge(const Bytes& f) {
  const ImageStore& image = workspace().store;
  MemorySource source(f);
  const ReaderStatus status = load_tiff(source, workspace().reader, workspace().store);
  const Verdict expected = model(f);
  EXPECT_EQ(kReaderStatuses.count(status), 1U) << static_cast<int>(status);
  EXPECT_EQ(status, expected.status);
  if (status == ReaderStatus::ok && expected.status == ReaderStatus::ok) {
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    const auto count =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.pixels.begin(),
                           image.pixels.begin() + static_cast<std::ptrdiff_t>(count)));
  }
  return status;
}

// Loads `f` through a file, as the programs do, and returns the status.
ReaderStatus load_from_file(const Bytes& f) {
  test::TempDir dir;
  const std::string path = dir.file("image.tif");
  test::write_bytes(path, f);
  const int fd = sys::open_for_reading(path.c_str());
  EXPECT_GE(fd, 0);
  FileSource source(fd);
  const ReaderStatus status = load_tiff(source, workspace().reader, workspace().store);
  sys::close(fd);
  return status;
}

// Loads `f` through a mapping of a file, as the programs read regular files.
ReaderStatus load_mapped(const Bytes& f) {
  test::TempDir dir;
  const std::string path = dir.file("image.tif");
  test::write_bytes(path, f);
  const int fd = sys::open_for_reading(path.c_str());
  EXPECT_GE(fd, 0);
  const std::optional<Measurement> measured = measure_mapped(fd, workspace());
  EXPECT_TRUE(measured.has_value());
  sys::close(fd);
  return measured ? measured->status : ReaderStatus::incomplete;
}

// A good file and the byte ranges a reader interprets (header, directory, offset array).
struct Sample {
  std::string name;
  Bytes bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> structure;  // [from, to)
  std::uint32_t used;  // the reader needs every byte before this one
};

std::vector<Sample> samples() {
  std::vector<Sample> all;
  const std::uint32_t directory_end =
      2 + 12 * static_cast<std::uint32_t>(test::grayscale_entries(0, 0, 0).size());
  {  // Pixels first, then the directory, as most writers lay it out.
    const Bytes bytes = test::pixels_first_tiff(7, 8, ramp(56));
    const std::uint32_t directory = u32_le_at(bytes, 4);
    const std::uint32_t end = directory + directory_end;
    all.push_back(
        {"single strip, pixels before the directory", bytes, {{0, 8}, {directory, end}}, end});
  }
  {  // The directory first, the pixels at the end of the file.
    const Bytes bytes = test::grayscale_tiff(5, 4, ramp(20, 200));
    all.push_back({"single strip, pixels after the directory",
                   bytes,
                   {{0, 8}, {8, 8 + directory_end}},
                   static_cast<std::uint32_t>(bytes.size())});
  }
  {  // Two strips found through an array of LONG offsets.
    const test::TwoStripTiff two = test::two_strip_tiff(4, 4, ramp(16, 50));
    all.push_back({"two strips",
                   two.tiff.bytes(),
                   {{0, 8}, {two.offsets, two.offsets + 8}, {two.directory, two.end}},
                   two.end});
  }
  return all;
}

TEST(HostileInput, EveryPrefixFailsUnlessItHoldsEveryByteTheReaderNeeds) {
  std::size_t tried = 0;
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    ASSERT_EQ(load_and_judge(sample.bytes), ReaderStatus::ok);
    for (std::size_t length = 0; length < sample.bytes.size(); ++length) {
      SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
      const Bytes prefix(sample.bytes.begin(),
                         sample.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      // A cut before the last byte the reader needs loses an item; only the next-directory
      // position after the entries is never read.
      EXPECT_EQ(load_and_judge(prefix),
                length < sample.used ? ReaderStatus::incomplete : ReaderStatus::ok);
      ++tried;
    }
  }
  std::printf("prefixes tried: %zu\n", tried);
}

TEST(HostileInput, EverySingleByteChangeOfTheStructureGivesTheModelsVerdict) {
  std::size_t tried = 0;
  std::set<ReaderStatus> seen;
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    for (const auto& [from, to] : sample.structure) {
      for (std::uint32_t at = from; at < to; ++at) {
        const std::uint8_t original = sample.bytes[at];
        std::set<std::uint8_t> values = {0x00,
                                         0xFF,
                                         static_cast<std::uint8_t>(original ^ 0x01),
                                         static_cast<std::uint8_t>(original ^ 0x80),
                                         static_cast<std::uint8_t>(original + 1),
                                         static_cast<std::uint8_t>(original - 1)};
        values.erase(original);
        for (const std::uint8_t value : values) {
          SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
          Bytes changed = sample.bytes;
          changed[at] = value;
          seen.insert(load_and_judge(changed));
          ++tried;
        }
      }
    }
  }
  std::printf("single-byte changes tried: %zu, distinct statuses: %zu\n", tried, seen.size());
  // The changes reach every refusal the directory can express, and some still load.
  EXPECT_EQ(seen, kReaderStatuses);
}

// A file whose directory of `total` entries ends with those of a 3 x 2 image, after unknown ones.
Bytes with_directory_of(std::size_t total) {
  TiffBuilder tiff;
  const std::uint32_t pixels = tiff.append(ramp(6));
  std::vector<Entry> entries;
  if (total >= 3) {
    entries.assign(total - 3, Entry{999, kShort, 1, 7});
    entries.push_back({256, kShort, 1, 3});
    entries.push_back({257, kShort, 1, 2});
    entries.push_back({273, kLong, 1, pixels});
  }
  tiff.directory(entries);
  return tiff.bytes();
}

TEST(HostileInput, DirectoriesAtTheirLimits) {
  struct Case {
    std::size_t entries;
    ReaderStatus status;
  };
  const Case cases[] = {{0, ReaderStatus::incomplete},
                        {42, ReaderStatus::ok},
                        {43, ReaderStatus::ok},
                        {65'535, ReaderStatus::ok}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    const Bytes f = with_directory_of(c.entries);
    EXPECT_EQ(load_and_judge(f), c.status);
    if (c.entries > 0) {
      // The same directory one entry short of what its count announces.
      const auto directory = static_cast<std::uint32_t>(u32_at(f, 4));
      const Bytes cut(f.begin(),
                      f.begin() + directory + 2 + 12 * static_cast<std::ptrdiff_t>(c.entries) - 1);
      EXPECT_EQ(load_and_judge(cut), ReaderStatus::incomplete);
    }
  }
}

TEST(HostileInput, WidthsAndHeightsAtTheirLimits) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    ReaderStatus status;
  };
  const Case cases[] = {
      {0, 0, ReaderStatus::ok},
      {0, 1, ReaderStatus::incomplete},  // the first row asks for zero bytes
      {0, 65'535, ReaderStatus::incomplete},
      {1, 0, ReaderStatus::ok},
      {65'535, 0, ReaderStatus::ok},
      {65'535, 1, ReaderStatus::ok},
      {1, 65'535, ReaderStatus::ok},
      {6, 65'535, ReaderStatus::ok},  // 393,210 pixels still fit
      {7, 65'535, ReaderStatus::too_large},
      {65'535, 7, ReaderStatus::too_large},
      {65'535, 65'535, ReaderStatus::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::size_t count = static_cast<std::size_t>(c.width) * c.height;
    // The pixels are present for the sizes that fit; the refused ones carry a single row.
    const Bytes pixels = ramp(count <= 409'600 ? count : c.width);
    const Bytes f = test::grayscale_tiff(c.width, c.height, pixels);
    EXPECT_EQ(load_and_judge(f), c.status);
    EXPECT_EQ(load_from_file(f), c.status);
    EXPECT_EQ(load_mapped(f), c.status);
    if (c.status == ReaderStatus::ok && count > 0) {
      // The pixels at the end of the file, one byte short: the last row falls short.
      TiffBuilder tiff;
      const std::size_t entries = test::grayscale_entries(0, 0, 0).size();
      const auto at = static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
      tiff.directory(test::grayscale_entries(c.width, c.height, at));
      tiff.append(std::span(pixels).first(count - 1));
      EXPECT_EQ(load_and_judge(tiff.bytes()), ReaderStatus::incomplete);
    }
  }
}

// Positions at the edges of the signed range, as the directory position or the first strip's.
TEST(HostileInput, PositionsAtTheEdgesOfTheSigned32BitRange) {
  const std::uint32_t positions[] = {0x7FFF'FFFFU, 0x8000'0000U, 0xFFFF'FFFFU, 0x0010'0000U};
  std::size_t tried = 0;
  for (const std::uint32_t position : positions) {
    SCOPED_TRACE(position);
    Bytes as_directory = test::uniform_tiff(3, 2, 9);
    put_u32_le(std::span(as_directory).subspan(4).first<4>(), position);

    TiffBuilder strip;
    strip.append(ramp(6));
    const std::uint32_t offsets = strip.append_u32(position);
    strip.append_u32(8);
    auto entries = test::grayscale_entries(3, 2, offsets);
    for (Entry& entry : entries) {
      if (entry.tag == 278) {
        entry.value = 1;  // one row per strip of two rows: the offset array is used
      }
    }
    strip.directory(entries);

    for (const Bytes& f : {as_directory, strip.bytes()}) {
      EXPECT_EQ(load_and_judge(f), ReaderStatus::incomplete);
      // The same file read with read(2), where the seek takes the position as signed and either
      // fails or lands past the end, and through a mapping, where it lies past the mapped bytes.
      EXPECT_EQ(load_from_file(f), ReaderStatus::incomplete);
      EXPECT_EQ(load_mapped(f), ReaderStatus::incomplete);
      ++tried;
    }
  }
  // A single-strip StripOffsets past the end of a small file.
  TiffBuilder tiff;
  tiff.append(ramp(6));
  tiff.directory(test::grayscale_entries(3, 2, 0xFFFF));
  EXPECT_EQ(load_and_judge(tiff.bytes()), ReaderStatus::incomplete);
  std::printf("positions tried: %zu\n", tried + 1);
}

}  // namespace
}  // namespace qor4
