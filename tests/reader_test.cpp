// The TIFF reader on files built byte by byte in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/byte_source.h"
#include "shared/tiff_reader.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

using test::Entry;
using test::kLong;
using test::kShort;
using test::ramp;
using test::TiffBuilder;

// Feeds small TIFF files, assembled in memory, to load_tiff and compares the returned status and
// the filled ImageStore with what the byte layout should give. Many tests describe a file as a
// list of directory entries, which with_entries places after the pixel bytes, and pass the result
// to load; tests that need offsets inside the file drive TiffBuilder directly. The usual picture
// is 4 by 3, with 12 pixel bytes right behind the 8-byte header. Check the status before calling
// stored_pixels, since a failed load can leave no pixels to copy.
struct Loaded {
  ReaderStatus status;
  std::unique_ptr<ImageStore> store;
};

Loaded load(const std::vector<std::uint8_t>& bytes) {
  auto store = std::make_unique<ImageStore>();
  const auto workspace = std::make_unique<ReaderWorkspace>();
  MemorySource source(bytes);
  const ReaderStatus status = load_tiff(source, *workspace, *store);
  return {status, std::move(store)};
}

// Copies the first width * height bytes, 12 for a 4 by 3 image, without a bounds check: `pixels`
// must hold at least that many. Both sides are widened first, so the product is formed in size_t.
std::vector<std::uint8_t> stored_pixels(const ImageStore& store) {
  const auto count = static_cast<std::size_t>(store.width) * static_cast<std::size_t>(store.height);
  return {store.pixels.begin(), store.pixels.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A file whose directory is exactly `entries`, after the given pixel bytes at position 8.
std::vector<std::uint8_t> with_entries(const std::vector<Entry>& entries,
                                       const std::vector<std::uint8_t>& pixels = ramp(12)) {
  TiffBuilder tiff;
  tiff.append(pixels);
  tiff.directory(entries);
  return tiff.bytes();
}

// Works on its own copy, so the caller's list is unchanged. Every entry with the tag is rewritten,
// its count is kept, and a tag that does not occur leaves the list as it was.
std::vector<Entry> replace(std::vector<Entry> entries, std::uint16_t tag, std::uint16_t type,
                           std::uint32_t value) {
  for (Entry& entry : entries) {
    if (entry.tag == tag) {
      entry.type = type;
      entry.value = value;
    }
  }
  return entries;
}

TEST(Reader, LoadsAPlainSingleStripImage) {
  const std::vector<std::uint8_t> pixels = ramp(12);
  const Loaded loaded = load(test::grayscale_tiff(4, 3, pixels));
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(loaded.store->width, 4);
  EXPECT_EQ(loaded.store->height, 3);
  EXPECT_EQ(stored_pixels(*loaded.store), pixels);
}

TEST(Reader, RefusesHeadersOtherThanLittleEndianVersion42) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    ReaderStatus expected;
  };
  std::vector<std::uint8_t> big_endian = test::uniform_tiff(2, 2, 7);
  big_endian[0] = 'M';
  big_endian[1] = 'M';
  std::vector<std::uint8_t> version_43 = test::uniform_tiff(2, 2, 7);
  version_43[2] = 43;
  const std::vector<std::uint8_t> valid = test::uniform_tiff(2, 2, 7);
  const Case cases[] = {
      {"empty file", {}, ReaderStatus::incomplete},
      {"7 bytes", {valid.begin(), valid.begin() + 7}, ReaderStatus::incomplete},
      {"MM byte order", big_endian, ReaderStatus::not_little_endian},
      {"version 43", version_43, ReaderStatus::not_version_42},
      {"header only", {valid.begin(), valid.begin() + 8}, ReaderStatus::incomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.bytes).status, c.expected);
  }
}

TEST(Reader, RefusesEachCheckedEntryWithAnotherValue) {
  struct Case {
    std::uint16_t tag;
    std::uint32_t bad_value;
    ReaderStatus expected;
  };
  const Case cases[] = {
      {254, 1, ReaderStatus::not_main_image},    {254, 2, ReaderStatus::not_main_image},
      {258, 16, ReaderStatus::not_8_bits},       {258, 1, ReaderStatus::not_8_bits},
      {259, 5, ReaderStatus::compressed},        {259, 32773, ReaderStatus::compressed},
      {262, 0, ReaderStatus::not_black_is_zero}, {262, 2, ReaderStatus::not_black_is_zero},
      {277, 3, ReaderStatus::not_one_sample},    {284, 2, ReaderStatus::not_contiguous_planes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tag " + std::to_string(c.tag) + " = " + std::to_string(c.bad_value));
    // `replace` changes nothing when the tag is absent, so this relies on grayscale_entries
    // holding each listed tag; a missing one would show up as an unexpected ok.
    const auto entries = replace(test::grayscale_entries(4, 3, 8), c.tag, kShort, c.bad_value);
    EXPECT_EQ(load(with_entries(entries)).status, c.expected);
  }
}

TEST(Reader, UsesOnlyTheLow16BitsOfEachValueAndIgnoresTypeAndCount) {
  std::vector<Entry> entries = test::grayscale_entries(4, 3, 8);
  for (Entry& entry : entries) {
    entry.type = 999;
    entry.count = 0xDEADBEEF;
    // Width 4 becomes 0xABCD0004 and strip position 8 becomes 0xABCD0008; their low halves are
    // still 4 and 8. Tags 258 and 259 show that checked entries are compared by the low half too.
    if (entry.tag == 258 || entry.tag == 259 || entry.tag == 256 || entry.tag == 273) {
      entry.value |= 0xABCD0000;  // a LONG whose high half is not zero
    }
  }
  const Loaded loaded = load(with_entries(entries));
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(loaded.store->width, 4);
  EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));
}

// The TIFF default for BitsPerSample is 1, which would be refused as not 8 bits if the reader
// filled it in. With RowsPerStrip absent too, the strip position is used directly as the start of
// the rows.
TEST(Reader, AppliesNoDefaultsForAbsentEntries) {
  // Only width, height and the strip position: nothing else is checked or assumed.
  const std::vector<Entry> entries = {{256, kShort, 1, 4}, {257, kShort, 1, 3}, {273, kLong, 1, 8}};
  const Loaded loaded = load(with_entries(entries));
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));
}

TEST(Reader, DirectoryShapesThatFailOrLoadNothing) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    ReaderStatus expected;
    std::int32_t width;
    std::int32_t height;
  };
  // Width and height are what the walk had stored, and they stay even when the load fails. With
  // height 0 no row is read, so the load succeeds; width 0 with 3 rows is still refused. Position
  // 60000 fits in 16 bits, so it is used unchanged and lies far beyond this small file.
  const Case cases[] = {
      {"no entries", {}, ReaderStatus::incomplete, 0, 0},
      {"no StripOffsets",
       {{256, kShort, 1, 4}, {257, kShort, 1, 3}},
       ReaderStatus::incomplete,
       4,
       3},
      {"StripOffsets without ImageLength or RowsPerStrip",
       {{256, kShort, 1, 4}, {273, kLong, 1, 8}},
       ReaderStatus::ok,
       4,
       0},
      {"width 0 with rows",
       {{257, kShort, 1, 3}, {273, kLong, 1, 8}},
       ReaderStatus::incomplete,
       0,
       3},
      {"width 0 and height 0", {{273, kLong, 1, 8}}, ReaderStatus::ok, 0, 0},
      {"strip past the end of the file",
       {{256, kShort, 1, 4}, {257, kShort, 1, 3}, {273, kLong, 1, 60000}},
       ReaderStatus::incomplete,
       4,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = load(with_entries(c.entries));
    EXPECT_EQ(loaded.status, c.expected);
    EXPECT_EQ(loaded.store->width, c.width);
    EXPECT_EQ(loaded.store->height, c.height);
  }
}

TEST(Reader, DirectoryPositionsAreSigned32Bit) {
  struct Case {
    std::uint32_t position;
    ReaderStatus expected;
  };
  // Position 0 makes the reader take the `II` mark as the entry count: 0x4949 is 18,761 entries,
  // or 225,132 bytes, far more than the file holds. As a signed number 0xFFFFFFFF is -1.
  const Case cases[] = {
      {0x7FFFFFFF, ReaderStatus::incomplete},  // accepted by the seek, nothing to read there
      {0x80000000, ReaderStatus::incomplete},  // negative: the seek fails
      {0xFFFFFFFF, ReaderStatus::incomplete},
      {0, ReaderStatus::incomplete},  // the header read as a count of 0x4949 entries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    std::vector<std::uint8_t> bytes = test::uniform_tiff(2, 2, 9);
    bytes[4] = static_cast<std::uint8_t>(c.position);
    bytes[5] = static_cast<std::uint8_t>(c.position >> 8);
    bytes[6] = static_cast<std::uint8_t>(c.position >> 16);
    bytes[7] = static_cast<std::uint8_t>(c.position >> 24);
    EXPECT_EQ(load(bytes).status, c.expected);
  }
}

TEST(Reader, LaterEntriesOverrideEarlierOnes) {
  const std::vector<Entry> entries = {
      {256, kShort, 1, 9}, {257, kShort, 1, 1}, {273, kLong, 1, 100},
      {256, kShort, 1, 4}, {257, kShort, 1, 3}, {273, kLong, 1, 8},
  };
  const Loaded loaded = load(with_entries(entries));
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(loaded.store->width, 4);
  EXPECT_EQ(loaded.store->height, 3);
  EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));
}

TEST(Reader, StripOffsetsAtOrPast64KiBAreTakenModulo65536) {
  // 65,544 modulo 65,536 is 8. The file is far shorter than 64 KiB, so using the full value would
  // end in incomplete instead of ok.
  const std::vector<Entry> entries = {
      {256, kShort, 1, 4}, {257, kShort, 1, 3}, {273, kLong, 1, 65536 + 8}};
  const Loaded loaded = load(with_entries(entries));
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));
}

TEST(Reader, AnyNumberOfUnknownTagsChangesNothing) {
  // The last count, 65,524, leaves room for 11 more entries within the 16-bit entry count, whose
  // limit is 65,535.
  for (const std::size_t extra : {1U, 31U, 32U, 33U, 200U, 65'535U - 11U}) {
    SCOPED_TRACE(extra);
    std::vector<Entry> entries = test::grayscale_entries(4, 3, 8);
    for (std::size_t i = 0; i < extra; ++i) {
      // The remainder keeps the tags between 300 and 60,299. Without it i = 65,492 would give
      // 65,792, which wraps to 256 in 16 bits, and the entry would replace the width with 65,535.
      entries.push_back({static_cast<std::uint16_t>(300 + i % 60000), kLong, 1, 0xFFFFFFFF});
    }
    const Loaded loaded = load(with_entries(entries));
    ASSERT_EQ(loaded.status, ReaderStatus::ok);
    EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));
  }
}

TEST(Reader, EveryEntryOfALargeDirectoryIsWalked) {
  // The decisive entries sit at the very end of directories with 43 and 65,535 entries.
  for (const std::size_t total : {43U, 65'535U}) {
    SCOPED_TRACE(total);
    std::vector<Entry> entries(total - 3, Entry{999, kShort, 1, 0});
    entries.push_back({256, kShort, 1, 4});
    entries.push_back({257, kShort, 1, 3});
    entries.push_back({273, kLong, 1, 8});
    const Loaded loaded = load(with_entries(entries));
    ASSERT_EQ(loaded.status, ReaderStatus::ok);
    EXPECT_EQ(stored_pixels(*loaded.store), ramp(12));

    // This also removes the only strip position. Getting not_8_bits and not incomplete shows that
    // the last entry was examined before the missing position was reported.
    entries.back() = {258, kShort, 1, 16};
    EXPECT_EQ(load(with_entries(entries)).status, ReaderStatus::not_8_bits);
  }
}

TEST(Reader, MultiStripImagesAreReadContiguouslyFromTheFirstStrip) {
  // Two strips of two rows each, their offsets in a LONG array; StripByteCounts is ignored.
  const std::vector<std::uint8_t> pixels = ramp(16);
  test::TwoStripTiff two = test::two_strip_tiff(4, 4, pixels);
  // A strip is 8 bytes long, so a reader that obeyed a count of 12,345 could not return these
  // pixels. The rows come out right because the second strip lies directly behind the first.
  two.tiff.patch_u32(two.counts, 12345);
  const Loaded loaded = load(two.tiff.bytes());
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(stored_pixels(*loaded.store), pixels);
}

TEST(Reader, ShortStripOffsetsCombineTheFirstTwoIntoOnePosition) {
  // SHORT offsets s0, s1, s2: the first 4 bytes read as s0 + 65536 * s1.
  TiffBuilder tiff;
  // The first two values give 100 + 65,536 * 1 = 65,636, where the pixels are placed below; the
  // third, 7, is not part of the position.
  const std::uint32_t offsets = tiff.append_u16(100);
  tiff.append_u16(1);
  tiff.append_u16(7);
  // RowsPerStrip 1 against height 3 marks the image as multi-strip. It stands after StripOffsets,
  // so the offset can be followed only once the walk has gone past both.
  const std::vector<Entry> entries = {
      {256, kShort, 1, 2}, {257, kShort, 1, 3}, {273, kShort, 3, offsets}, {278, kShort, 1, 1}};
  tiff.directory(entries);
  std::vector<std::uint8_t> bytes = tiff.bytes();
  bytes.resize(65'536 + 100, 0);
  const std::vector<std::uint8_t> pixels = ramp(6, 200);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  const Loaded loaded = load(bytes);
  ASSERT_EQ(loaded.status, ReaderStatus::ok);
  EXPECT_EQ(stored_pixels(*loaded.store), pixels);
}

TEST(Reader, RowsPerStripMarksMultiStripWheneverItDiffersFromTheHeightSoFar) {
  // With the mark set, StripOffsets (8) is taken as an array: the first four pixel bytes,
  // 0x00000020 little-endian, become the position of the rows.
  std::vector<std::uint8_t> pixels = ramp(32);
  // The pixels begin at position 8, so position 32 is pixels[24], inside the same bytes. A reader
  // that skips the extra step returns 0x20, 0, 0, 0 instead, which tells the two paths apart.
  pixels[0] = 0x20;
  pixels[1] = pixels[2] = pixels[3] = 0;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool multi_strip;
  };
  // The comparison uses the height known when the entry is reached. Before ImageLength that height
  // is 0, so RowsPerStrip 2 sets the mark although the final height is 2. The low 16 bits of
  // 0xFFFFFFFF are 65,535, which differs from 2. In the last case 1 sets the mark and the matching
  // 2 after it does not clear it.
  const Case cases[] = {
      {"equal to the height",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kShort, 1, 2}, {273, kLong, 1, 8}},
       false},
      {"smaller",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kShort, 1, 1}, {273, kLong, 1, 8}},
       true},
      {"larger",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kShort, 1, 3}, {273, kLong, 1, 8}},
       true},
      {"before ImageLength",
       {{256, kShort, 1, 2}, {278, kShort, 1, 2}, {257, kShort, 1, 2}, {273, kLong, 1, 8}},
       true},
      {"2^32 - 1 means 65,535",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kLong, 1, 0xFFFFFFFF}, {273, kLong, 1, 8}},
       true},
      {"mark stays once set",
       {{256, kShort, 1, 2},
        {257, kShort, 1, 2},
        {278, kShort, 1, 1},
        {278, kShort, 1, 2},
        {273, kLong, 1, 8}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    tiff.append(pixels);
    tiff.directory(c.entries);
    const Loaded loaded = load(tiff.bytes());
    ASSERT_EQ(loaded.status, ReaderStatus::ok);
    const std::vector<std::uint8_t> expected =
        c.multi_strip
            ? std::vector<std::uint8_t>(tiff.bytes().begin() + 32, tiff.bytes().begin() + 36)
            : std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4);
    EXPECT_EQ(stored_pixels(*loaded.store), expected);
  }
}

TEST(Reader, FirstStripPositionsMustBeReachable) {
  struct Case {
    std::string name;
    std::uint32_t first_strip;
  };
  // Unlike the StripOffsets entry itself, the number read from the array keeps all 32 bits. These
  // files are 70 bytes long, so position 1000 has nothing to read either.
  const Case cases[] = {
      {"2^31 - 1", 0x7FFFFFFF},
      {"2^31", 0x80000000},
      {"2^32 - 1", 0xFFFFFFFF},
      {"just past the end", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    const std::uint32_t offsets = tiff.append_u32(c.first_strip);
    tiff.append_u32(0);
    tiff.directory(std::vector<Entry>{
        {256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kShort, 1, 1}, {273, kLong, 2, offsets}});
    EXPECT_EQ(load(tiff.bytes()).status, ReaderStatus::incomplete);
  }
  // The offset array itself past the end of the file.
  EXPECT_EQ(load(with_entries({{256, kShort, 1, 2},
                               {257, kShort, 1, 2},
                               {278, kShort, 1, 1},
                               {273, kLong, 2, 50000}}))
                .status,
            ReaderStatus::incomplete);
}

TEST(Reader, AFileEndingInsideThePixelRowsFailsAfterLoadingWhatItHeld) {
  // Directory first, pixels last; the file is cut in the middle of the third row.
  const std::vector<Entry> entries = {{256, kShort, 1, 4}, {257, kShort, 1, 3}, {273, kLong, 1, 0}};
  TiffBuilder tiff;
  const std::uint32_t directory = tiff.directory(entries);
  // A directory is a 2-byte count, 12 bytes for each entry and a 4-byte link, so with three
  // entries the next free byte is 42 past its start.
  const std::uint32_t pixel_data = directory + 2 + 3 * 12 + 4;
  // The third entry starts 2 + 24 bytes in, and its value field 8 bytes later, after tag, type and
  // count. It was written as 0 because the pixel position is known only once the directory is in
  // place.
  tiff.patch_u32(directory + 2 + 2 * 12 + 8, pixel_data);
  const std::vector<std::uint8_t> pixels = ramp(12);
  tiff.append(pixels);
  std::vector<std::uint8_t> bytes = tiff.bytes();
  bytes.resize(bytes.size() - 2);

  const Loaded loaded = load(bytes);
  EXPECT_EQ(loaded.status, ReaderStatus::incomplete);
  // After this failure `pixels` is empty, so partial data is not offered as an image; `buffer`
  // still has the 10 bytes read before the end.
  EXPECT_TRUE(loaded.store->pixels.empty());
  const std::vector<std::uint8_t> held(loaded.store->buffer.begin(),
                                       loaded.store->buffer.begin() + 10);
  EXPECT_EQ(held, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 10));
}

TEST(Reader, ImagesLargerThanTheStoreAreRefusedAfterTheWholeWalk) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    ReaderStatus expected;
  };
  // The limit is 409,600 pixels, whatever the shape: 640 * 640 fits exactly and 640 * 641 =
  // 410,240 does not. 65,535 * 65,535 = 4,294,836,225 is more than a signed 32-bit product can
  // hold, so that case also guards the multiplication.
  const Case cases[] = {
      {640, 641, ReaderStatus::too_large},
      {149, 2749, ReaderStatus::too_large},  // 409,601: one pixel over
      {641, 640, ReaderStatus::too_large},
      {65535, 65535, ReaderStatus::too_large},
      {409'601, 1, ReaderStatus::ok},  // 409,601 has low 16 bits 16,065: it fits
      {640, 640, ReaderStatus::ok},
      {409'600 & 0xFFFF, 1, ReaderStatus::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::uint32_t w = c.width & 0xFFFF;
    const std::uint32_t h = c.height & 0xFFFF;
    // The cap keeps the 65,535 by 65,535 case from allocating 4 GB. Cases expected to load get
    // their full w * h bytes, since none of them exceeds the cap.
    const std::vector<std::uint8_t> pixels(std::min<std::size_t>(std::size_t{w} * h, 409'600), 3);
    EXPECT_EQ(load(with_entries(test::grayscale_entries(c.width, c.height, 8), pixels)).status,
              c.expected);
  }
  // A too-large width overridden by a later entry is fine.
  const std::vector<Entry> entries = {
      {256, kShort, 1, 60000}, {257, kShort, 1, 3}, {256, kShort, 1, 4}, {273, kLong, 1, 8}};
  EXPECT_EQ(load(with_entries(entries)).status, ReaderStatus::ok);
  // Without StripOffsets the directory is refused for that first.
  EXPECT_EQ(load(with_entries({{256, kShort, 1, 60000}, {257, kShort, 1, 60000}})).status,
            ReaderStatus::incomplete);
}

TEST(Reader, StartsEachLoadWithAnEmptySize) {
  auto store = std::make_unique<ImageStore>();
  const auto workspace = std::make_unique<ReaderWorkspace>();
  // Stands for sizes left by an earlier use. The directory has no width or height entry, so the
  // zeros expected below can come only from a reset inside load_tiff.
  store->width = 77;
  store->height = 88;
  const std::vector<std::uint8_t> bytes = with_entries({{273, kLong, 1, 8}});
  MemorySource source(bytes);
  EXPECT_EQ(load_tiff(source, *workspace, *store), ReaderStatus::ok);
  EXPECT_EQ(store->width, 0);
  EXPECT_EQ(store->height, 0);
}

// The trace records the entries that decided where the rows come from, as the walk saw them.
TEST(Reader, TheTraceRecordsTheDecisionsOfTheWalk) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    // Indexes count directory entries from 0. Without a mark multi_strip_entry is 0, which is also
    // a valid index, so it means something only together with multi_strip.
    std::size_t data_offset_entry;
    std::uint32_t data_offset_field;
    std::uint16_t data_offset;
    bool multi_strip;
    std::size_t multi_strip_entry;
    std::uint16_t multi_strip_rows;
    // The height known when the mark was set, not the final one; it is 0 when RowsPerStrip
    // precedes ImageLength.
    std::int32_t multi_strip_height;
  };
  // In the third case entry 2 equals the height, entry 3 differs with 1 against 2 and is recorded,
  // and entry 4 differs too but no longer changes the record.
  const Case cases[] = {
      {"one strip",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {278, kShort, 1, 2}, {273, kLong, 1, 8}},
       3,
       8,
       8,
       false,
       0,
       0,
       0},
      {"RowsPerStrip before ImageLength is compared with 0",
       {{256, kShort, 1, 2}, {278, kShort, 1, 2}, {257, kShort, 1, 2}, {273, kLong, 1, 8}},
       3,
       8,
       8,
       true,
       1,
       2,
       0},
      {"the first entry that differs decides; the mark stays",
       {{256, kShort, 1, 2},
        {257, kShort, 1, 2},
        {278, kShort, 1, 2},
        {278, kShort, 1, 1},
        {278, kShort, 1, 3},
        {273, kLong, 1, 8}},
       5,
       8,
       8,
       true,
       3,
       1,
       2},
      {"a LONG StripOffsets past 64 KiB keeps its low 16 bits",
       {{256, kShort, 1, 2}, {257, kShort, 1, 2}, {273, kLong, 1, 65'536 + 8}},
       2,
       65'544,
       8,
       false,
       0,
       0,
       0},
      {"the last StripOffsets entry counts",
       {{256, kShort, 1, 2}, {273, kLong, 1, 99}, {257, kShort, 1, 2}, {273, kLong, 1, 8}},
       3,
       8,
       8,
       false,
       0,
       0,
       0},
  };
  // As an offset array, the first 4 pixel bytes point 8 bytes further on.
  std::vector<std::uint8_t> pixels = ramp(32);
  pixels[0] = 16;
  pixels[1] = pixels[2] = pixels[3] = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    tiff.append(pixels);
    tiff.directory(c.entries);
    auto store = std::make_unique<ImageStore>();
    const auto workspace = std::make_unique<ReaderWorkspace>();
    MemorySource source(tiff.bytes());
    ReaderTrace trace;
    ASSERT_EQ(load_tiff(source, *workspace, *store, &trace), ReaderStatus::ok);
    EXPECT_TRUE(trace.walked_directory);
    EXPECT_TRUE(trace.has_data_offset);
    EXPECT_EQ(trace.data_offset_entry, c.data_offset_entry);
    EXPECT_EQ(trace.data_offset_field, c.data_offset_field);
    EXPECT_EQ(trace.data_offset, c.data_offset);
    EXPECT_EQ(trace.multi_strip, c.multi_strip);
    EXPECT_EQ(trace.multi_strip_entry, c.multi_strip_entry);
    EXPECT_EQ(trace.multi_strip_rows, c.multi_strip_rows);
    EXPECT_EQ(trace.multi_strip_height, c.multi_strip_height);
    EXPECT_TRUE(trace.found_pixel_data);
    // A multi-strip image's rows start at the 32-bit number found at the data offset.
    EXPECT_EQ(trace.pixel_data_position, c.multi_strip ? 16U : 8U);
  }
}

}  // namespace
}  // namespace qor4
