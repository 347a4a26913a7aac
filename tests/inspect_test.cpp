// qor4_inspect: the verdict and its reason for files from real writers and for files built byte by
// byte, the rewritten copies (loaded by the reader and by enroll_qor4 as libtiff decodes the
// original), and the command line's walk, report and exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "enroll/enrolment.h"
#include "inspect/command.h"
#include "inspect/fix.h"
#include "inspect/inspection.h"
#include "inspect/inspection_report.h"
#include "inspect/meant_image.h"
#include "inspect/options.h"
#include "json_text/json_text.h"
#include "shared/gray_level.h"
#include "shared/template_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/tools.h"
#include "tiff_writer/tiff_writer.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using inspect::Inspection;
using inspect::Verdict;
using test::Entry;
using test::kShort;

// Tests that need a real process, with its own descriptors and exit status, start the program at
// this path through test::run_program. The others call inspect::run_command inside the test
// process and read its two string streams.
std::string inspect_program() {
  return QOR4_INSPECT_PROGRAM;
}

// The reader's status and the reason, as one text the cases' expected parts are looked up in.
std::string status_and_reason(const Inspection& found) {
  // The status is written as its number, so a case can ask for "status 7" in the same list as
  // words from the reason. Renumbering ReaderStatus therefore breaks the expected parts in the
  // tables below.
  return "status " + std::to_string(static_cast<int>(found.status)) + ", " + found.reason;
}

// A workspace is made for this one call, so no result depends on the file inspected before it. It
// is freed on return while the tests go on using the Inspection, whose contents must therefore not
// point into the workspace.
Inspection inspect_file_bytes(const std::vector<std::uint8_t>& bytes) {
  const auto workspace = std::make_unique<ImageWorkspace>();
  return inspect::inspect_bytes(bytes, *workspace);
}

// The fixtures lie in the source tree, so tests only read from here: each --fix run writes to a
// TempDir, and the test that fixes a folder into itself works on copies.
fs::path writers_folder() {
  return test::source_file("tests/fixtures/writers");
}

// A pattern in which no two neighbouring pixels agree and no pixel is its own bit reversal.
std::vector<std::uint8_t> pattern(std::size_t count) {
  std::vector<std::uint8_t> pixels(count);
  // The cast keeps the low 8 bits: the values run 1, 8, 15 and so on to 253 at i = 36, then 260
  // wraps to 4 at i = 37. As 7 is odd, the sequence repeats only after 256 pixels, so a read from
  // a slightly wrong position gives different bytes.
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<std::uint8_t>(7 * i + 1);
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------------
// Files from real writers: verdict, the words that explain it, and whether --fix can rewrite it.

struct WriterCase {
  // Relative to tests/fixtures and not to the writers folder, so that the table can also name
  // files under inspect/.
  const char* file;
  Verdict verdict;
  // Each part must occur somewhere in the text of status_and_reason; their order is not checked.
  // The list stays empty for as_meant cases, whose reason must be empty.
  std::vector<const char*> reason_parts;
  bool fixable;
  // Looked at only when fixable is false; the fixable cases carry an empty string as a
  // placeholder.
  const char* not_fixable_because;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// WriterCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.file;
}

class WriterFixture : public testing::TestWithParam<WriterCase> {};

// Verdict and fixability are checked apart because neither follows from the other: a file read as
// meant can be rewritten too, and among the refused ones LZW is fixable while a palette image is
// not.
TEST_P(WriterFixture, VerdictReasonAndFixability) {
  const WriterCase& c = GetParam();
  const Inspection found =
      inspect_file_bytes(test::read_bytes(test::source_file("tests/fixtures") / c.file));
  EXPECT_EQ(found.verdict, c.verdict) << found.reason;
  for (const char* part : c.reason_parts) {
    EXPECT_NE(status_and_reason(found).find(part), std::string::npos)
        << "reason \"" << found.reason << "\" lacks \"" << part << "\"";
  }
  if (c.verdict == Verdict::as_meant) {
    EXPECT_TRUE(found.reason.empty()) << found.reason;
  }
  // An empty answer means that the file can be rewritten, so emptiness is compared with the
  // expected flag before the words are looked at.
  const std::string why_not = inspect::why_not_fixable(found);
  EXPECT_EQ(why_not.empty(), c.fixable) << why_not;
  if (!c.fixable) {
    EXPECT_NE(why_not.find(c.not_fixable_because), std::string::npos) << why_not;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriterFixture,
    testing::Values(
        WriterCase{"writers/imagemagick.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"writers/graphicsmagick-grayscale.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"writers/pillow.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"writers/tiffcp-4-rows.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"writers/tiffcp-one-strip.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"writers/raw2tiff-fillorder2.tif",
                   Verdict::misread,
                   {"FillOrder 2", "bit-reversed", "798 of 851 pixels differ"},
                   true,
                   ""},
        WriterCase{"writers/netpbm-default.tif",
                   Verdict::refused,
                   {"status 1", "RowsPerStrip 221 is larger than the height 23",
                    "first strip position found there is 370083841", "past the end of the file"},
                   true,
                   ""},
        WriterCase{
            "writers/netpbm-past-64k.tif",
            Verdict::refused,
            {"status 1", "array at 69140 lies past 64 KiB", "looked for at 3604", "2^31 or more"},
            true,
            ""},
        WriterCase{"writers/graphicsmagick-default.tif",
                   Verdict::refused,
                   {"status 7", "palette"},
                   false,
                   "palette"},
        WriterCase{"writers/netpbm-min-is-white.tif",
                   Verdict::refused,
                   {"status 7", "min-is-white"},
                   true,
                   ""},
        WriterCase{"writers/imagemagick-lzw.tif", Verdict::refused, {"status 6", "LZW"}, true, ""},
        WriterCase{"writers/imagemagick-16-bit.tif",
                   Verdict::refused,
                   {"status 5", "BitsPerSample 16"},
                   false,
                   "16-bit"},
        WriterCase{"writers/imagemagick-rgb.tif",
                   Verdict::refused,
                   {"status 5", "3 values (8,8,8)"},
                   false,
                   "colour image (RGB)"},
        WriterCase{"writers/tiffcp-big-endian.tif",
                   Verdict::refused,
                   {"status 2", "MM (big-endian)"},
                   true,
                   ""},
        // Made for these tests (tests/fixtures/inspect/README.md).
        WriterCase{"inspect/netpbm-past-64k-zeros.tif",
                   Verdict::misread,
                   {"array at 69140 lies past 64 KiB", "first strip position found there is 0",
                    "the rows were read from 0, not from the first strip at 8",
                    "14 of 68931 pixels differ"},
                   true,
                   ""},
        WriterCase{"inspect/tiffcp-two-pages.tif", Verdict::as_meant, {}, true, ""},
        WriterCase{"inspect/tiffset-page.tif",
                   Verdict::refused,
                   {"status 4", "NewSubfileType 2 (a page of a multi-page document)"},
                   true,
                   ""}));

TEST(WriterFixtures, LoadedFilesReportWhatBothProgramsCompute) {
  const Inspection found = inspect_file_bytes(test::read_bytes(writers_folder() / "pillow.tif"));
  // The measurements below mean something only after a successful load, so the test stops here on
  // any other status.
  ASSERT_EQ(found.status, ReaderStatus::ok);
  EXPECT_EQ(found.width, 37);
  EXPECT_EQ(found.height, 23);
  EXPECT_FALSE(found.trace.multi_strip);
  EXPECT_EQ(found.trace.pixel_data_position, 122U);  // Pillow writes the directory first

  // The same numbers as the feature code on libtiff's pixels of the file.
  auto store = std::make_unique<ImageStore>();
  // compute_gray_level gets nothing but the store, so the size must be set along with the pixels:
  // 37 x 23 gives the 851 pixels that count.
  store->width = 37;
  store->height = 23;
  store->pixels = found.meant.pixels;
  const GrayLevel expected = compute_gray_level(*store);
  // Exact equality is meant, for the floating-point values as well: the same computation on the
  // same pixels has to give the same bits, so any difference points to different pixels or a
  // different formula.
  EXPECT_EQ(found.level.pixel_sum, expected.pixel_sum);
  EXPECT_EQ(found.level.quotient, expected.quotient);
  EXPECT_EQ(found.level.mean, expected.mean);
  EXPECT_EQ(found.enrolment, enrolment_outcome(expected));
}

// ---------------------------------------------------------------------------------------------
// Files built byte by byte, each showing one way the reader's reading differs from the writer's.

constexpr std::uint32_t kWidth = 16;
// A strip of two rows takes 2 x 16 = 32 bytes. Strip 0 starts right after the 8-byte header and
// ends at 40, which is where the messages expected below get their 40 and, with a gap of 100,
// their 140.
constexpr std::uint32_t kHeight = 4;

// Two strips of two rows; `gap` bytes of filler between them, and the offset and count arrays
// at `arrays_at` (padding the file with zeros up to there).
std::vector<std::uint8_t> two_strip_file(std::uint32_t gap, std::uint32_t arrays_at) {
  // An arrays_at of 0 asks for no padding. The result is returned by value because the builder
  // that holds the bytes is a temporary and ends with this statement.
  return test::two_strip_tiff(kWidth, kHeight, pattern(std::size_t{kWidth} * kHeight), gap,
                              arrays_at)
      .tiff.bytes();
}

// The plain single-strip image with `change` applied to its entries.
template <typename Change>
std::vector<std::uint8_t> single_strip_file(Change change, std::uint32_t width = kWidth,
                                            std::uint32_t height = kHeight) {
  // The order matters: the pixels go in first because the entries need their position, and the
  // change is made before the directory is written, since the entries are turned into bytes there.
  // The change touches the entries alone, so the pixel bytes stay those of the given width and
  // height whatever the entries then say.
  test::TiffBuilder tiff;
  const std::uint32_t pixel_data = tiff.append(pattern(static_cast<std::size_t>(width) * height));
  std::vector<Entry> entries = test::grayscale_entries(width, height, pixel_data);
  change(entries);
  tiff.directory(entries);
  return tiff.bytes();
}

// Changes the value and leaves the entry's type and count alone. When no entry has the tag, the
// file stays as it was, with no error, so the tag must be one that grayscale_entries writes.
auto set_entry(std::uint16_t tag, std::uint32_t value) {
  return [tag, value](std::vector<Entry>& entries) {
    for (Entry& entry : entries) {
      if (entry.tag == tag) {
        entry.value = value;
      }
    }
  };
}

// A dropped entry leaves the reader with its default for that field. Without tag 258, for
// instance, it takes 8 bits where libtiff takes 1, which is what the no_bits_per_sample case
// shows.
auto drop_entry(std::uint16_t tag) {
  return [tag](std::vector<Entry>& entries) {
    std::erase_if(entries, [tag](const Entry& entry) { return entry.tag == tag; });
  };
}

auto add_entry(Entry added) {
  return [added](std::vector<Entry>& entries) {
    entries.push_back(added);
    // TIFF wants the entries in ascending order of tag, and the order also matters to the reader,
    // as the rows_per_strip_first case shows. Sorting puts an added tag 274 between 273 and 277
    // instead of at the end, so the added entry is the only difference under test.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  };
}

struct BuiltCase {
  const char* name;
  // The whole file travels in the case; it is built when the parameter list is evaluated, not in
  // the test body.
  std::vector<std::uint8_t> bytes;
  Verdict verdict;
  std::vector<const char*> reason_parts;
};

void PrintTo(const BuiltCase& c, std::ostream* os) {
  *os << c.name;
}

class BuiltFile : public testing::TestWithParam<BuiltCase> {};

// No check here demands an empty reason for as_meant: strips_back_to_back has no parts to look
// for, so its verdict alone decides.
TEST_P(BuiltFile, VerdictAndReason) {
  const BuiltCase& c = GetParam();
  const Inspection found = inspect_file_bytes(c.bytes);
  EXPECT_EQ(found.verdict, c.verdict) << found.reason;
  for (const char* part : c.reason_parts) {
    EXPECT_NE(status_and_reason(found).find(part), std::string::npos)
        << "reason \"" << found.reason << "\" lacks \"" << part << "\"";
  }
}

// The bytes come in by value, so the edit is made on a copy; there must be at least three of them.
// Bytes 0 and 1 are the byte-order mark and byte 2 is the low half of the version number, whose
// high half, byte 3, is left alone: 'I', 'I', 43 gives the version of BigTIFF.
std::vector<std::uint8_t> with_header(std::vector<std::uint8_t> bytes, std::uint8_t b0,
                                      std::uint8_t b1, std::uint8_t b2) {
  bytes[0] = b0;
  bytes[1] = b1;
  bytes[2] = b2;
  return bytes;
}

// The numbers in the messages come from the layout. An array at 70000 is looked for at 70000 -
// 65536 = 4464, inside the zero padding, so the first position found is 0. Offset 65544 is cut to
// 8, where the pixels happen to start; 67536 is cut to 2000, beyond the end of this small file.
// The 641 x 640 image has 410240 pixels, just over the 409600 that the store takes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BuiltFile,
    testing::Values(
        BuiltCase{"strips_back_to_back", two_strip_file(0, 0), Verdict::as_meant, {}},
        BuiltCase{"strips_apart",
                  two_strip_file(100, 0),
                  Verdict::misread,
                  {"strips not contiguous", "strip 1 is at 140, not right after strip 0 (40)"}},
        // The offset array lies past 64 KiB and zeros lie where its low 16 bits point:
        // the rows are silently read from the start of the file.
        BuiltCase{"offset_array_past_64k",
                  two_strip_file(0, 70'000),
                  Verdict::misread,
                  {"array at 70000 lies past 64 KiB", "looked for at 4464",
                   "the rows were read from 0, not from the first strip at 8"}},
        BuiltCase{"no_bits_per_sample",
                  single_strip_file(drop_entry(258)),
                  Verdict::misread,
                  {"no BitsPerSample: the reader takes 8 bits, libtiff 1", "1-bit"}},
        BuiltCase{"no_size_entries",
                  single_strip_file([](std::vector<Entry>& entries) {
                    // With both size entries gone, width and height stay 0 in the reader, which
                    // loads an image of no pixels without complaint. libtiff cannot decode such a
                    // file, so the verdict is misread and not refused.
                    drop_entry(256)(entries);
                    drop_entry(257)(entries);
                  }),
                  Verdict::misread,
                  {"libtiff cannot decode the file"}},
        BuiltCase{"strip_offset_above_65535",
                  single_strip_file(set_entry(273, 65'536 + 8)),
                  Verdict::misread,
                  {"strip offset 65544 lies past 64 KiB", "read from 8"}},
        BuiltCase{
            "strip_offset_above_65535_past_the_end",
            single_strip_file(set_entry(273, 65'536 + 2'000)),
            Verdict::refused,
            {"status 1", "strip offset 67536 lies past 64 KiB; only its low 16 bits count (2000)",
             "the rows would start at 2000, past the end of the file"}},
        BuiltCase{"bottom_up_rows",
                  single_strip_file(add_entry({274, kShort, 1, 4})),
                  Verdict::misread,
                  {"Orientation 4"}},
        BuiltCase{"page_of_a_document",
                  single_strip_file(set_entry(254, 2)),
                  Verdict::refused,
                  {"status 4", "NewSubfileType 2 (a page of a multi-page document)"}},
        BuiltCase{"separate_planes",
                  single_strip_file(set_entry(284, 2)),
                  Verdict::refused,
                  {"status 11", "PlanarConfiguration 2"}},
        BuiltCase{"gray_with_alpha",
                  single_strip_file(set_entry(277, 2)),
                  Verdict::refused,
                  {"status 8", "SamplesPerPixel 2 (gray with alpha)"}},
        BuiltCase{"larger_than_the_store",
                  single_strip_file([](std::vector<Entry>&) {}, 641, 640),
                  Verdict::refused,
                  {"status 12", "641 x 640 = 410240 pixels"}},
        BuiltCase{"packbits",
                  single_strip_file(set_entry(259, 32773)),
                  Verdict::refused,
                  {"status 6", "PackBits"}},
        BuiltCase{"no_strip_offsets",
                  single_strip_file(drop_entry(273)),
                  Verdict::refused,
                  {"status 1", "no StripOffsets entry"}},
        BuiltCase{"rows_per_strip_first",
                  single_strip_file([](std::vector<Entry>& entries) {
                    // Moves RowsPerStrip to the front and keeps the other entries in order. The
                    // reader then compares it with a height that is still 0 and takes the image
                    // for multi-strip. It reads the pixel bytes 1, 8, 15, 22 at offset 8 as the
                    // first strip's position, 370083841, which is past the end, hence status 1.
                    std::stable_partition(entries.begin(), entries.end(),
                                          [](const Entry& e) { return e.tag == 278; });
                  }),
                  Verdict::refused,
                  {"status 1", "RowsPerStrip comes before ImageLength"}},
        BuiltCase{"bigtiff",
                  with_header(test::uniform_tiff(4, 4, 9), 'I', 'I', 43),
                  Verdict::refused,
                  {"status 3", "BigTIFF"}},
        BuiltCase{"not_a_tiff",
                  with_header(test::uniform_tiff(4, 4, 9), 'P', '5', ' '),
                  Verdict::refused,
                  {"status 2", "not a TIFF file"}},
        BuiltCase{"header_cut_short",
                  std::vector<std::uint8_t>{'I', 'I', 42, 0},
                  Verdict::refused,
                  {"status 1", "shorter than the 8-byte header"}}));

// qor4_inspect explains where the rows came from out of the decisions the reader recorded: the
// same file with other decisions in the trace is explained otherwise, so the words follow a
// change in the reader instead of repeating its rules.
TEST(Explanation, FollowsTheDecisionsInTheReadersTrace) {
  const std::vector<std::uint8_t> bytes = two_strip_file(0, 70'000);
  // The layout is what the file itself says, and the trace is what the reader decided about it.
  // The cases keep the first fixed and vary the second, so a difference in the words can come only
  // from the trace.
  const inspect::Layout layout = inspect::read_layout(bytes);
  const ReaderTrace decided = inspect_file_bytes(bytes).trace;
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it only as long as they
    // capture nothing.
    void (*change)(ReaderTrace&);
    const char* explanation;
  };
  // Each case after the first changes one field. The file gives 2 rows per strip against a height
  // of 4, so the image counts as multi-strip. With an offset field of 4464 the words about 64 KiB
  // disappear although the array still lies at 70000 in the layout. With the mark cleared, 70000
  // is explained as the offset of the strip itself and no first strip position is mentioned.
  const Case cases[] = {
      {"as the reader decided", [](ReaderTrace&) {},
       "2 strips of 2 rows; the strip offset array at 70000 lies past 64 KiB; only its low 16 "
       "bits count, so it is looked for at 4464; the first strip position found there is 0"},
      {"a whole offset that fits 16 bits", [](ReaderTrace& t) { t.data_offset_field = 4464; },
       "2 strips of 2 rows; the first strip position found there is 0"},
      {"the mark set against height 0", [](ReaderTrace& t) { t.multi_strip_height = 0; },
       "RowsPerStrip 2 is larger than the height 0, so the image counts as multi-strip; the "
       "strip offset array at 70000 lies past 64 KiB; only its low 16 bits count, so it is "
       "looked for at 4464; the first strip position found there is 0"},
      {"the mark set by RowsPerStrip 0", [](ReaderTrace& t) { t.multi_strip_rows = 0; },
       "RowsPerStrip 0 differs from the height 4, so the image counts as multi-strip; the strip "
       "offset array at 70000 lies past 64 KiB; only its low 16 bits count, so it is looked for "
       "at 4464; the first strip position found there is 0"},
      {"another first strip position", [](ReaderTrace& t) { t.pixel_data_position = 1234; },
       "2 strips of 2 rows; the strip offset array at 70000 lies past 64 KiB; only its low 16 "
       "bits count, so it is looked for at 4464; the first strip position found there is 1234"},
      {"no multi-strip mark", [](ReaderTrace& t) { t.multi_strip = false; },
       "the strip offset 70000 lies past 64 KiB; only its low 16 bits count (4464)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the reader's trace, so the changes do not add up from
    // one case to the next.
    ReaderTrace trace = decided;
    c.change(trace);
    // The whole explanation is compared, not parts of it, so an extra or a missing clause fails
    // the case too.
    EXPECT_EQ(inspect::explain_pixel_data(layout, trace), c.explanation);
  }
}

// ---------------------------------------------------------------------------------------------
// Rewritten copies.

// The layout --fix writes, read by the project's reader and by libtiff alike.
TEST(TiffWriter, OneStripRightAfterTheDirectory) {
  const std::vector<std::uint8_t> pixels = pattern(6);
  const std::vector<std::uint8_t> bytes = tiff::grayscale_tiff(3, 2, pixels);
  // Header and directory take 146 bytes and the 3 x 2 pixels 6 more. The size is asserted first
  // because the ranges below reach to byte 146 and would be invalid on a shorter vector.
  ASSERT_EQ(bytes.size(), 146U + 6U);
  // The last four bytes are the directory position in little-endian order: 8, right after the
  // header.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 146, bytes.end()), pixels);
  const auto workspace = std::make_unique<ImageWorkspace>();
  ReaderTrace trace;
  // The trace is filled in by this call, so the two checks after it depend on its success. Since
  // the image is not multi-strip, the offset field is used directly as the position of the pixels.
  ASSERT_EQ(inspect::measure_from_memory(bytes, *workspace, &trace).status, ReaderStatus::ok);
  EXPECT_FALSE(trace.multi_strip);
  EXPECT_EQ(trace.pixel_data_position, 146U);
  // The second reading, by libtiff, guards against a layout that only the project's own reader
  // would accept.
  const inspect::MeantImage meant = inspect::decode_meant_image(bytes, kImageStoreBytes);
  EXPECT_TRUE(meant.decoded) << meant.error;
  EXPECT_EQ(meant.pixels, pixels);
}

// The enrolment template of `image`, or the outcome FAIL: what enroll_qor4 reports.
struct Enrolled {
  // Starts at -1 so that a result that was not filled in cannot pass for the success value 0.
  int exit_code = -1;
  // The whole log, not just one line of it: the comparisons against it would also fail on a second
  // line.
  std::string line;
  // Empty when enroll_qor4 wrote no template, which is what a FAIL outcome must give.
  std::vector<std::uint8_t> template_bytes;
};

// Tests call this more than once with the same folder, so the template and the log of an earlier
// call are removed first. A template left behind would look like the result of this run, and an
// old log could add to its line. Removing a file that does not exist is not an error. The config
// is an empty file, and the arguments are the image, the template, the config and the log, in that
// order.
Enrolled enroll(const test::TempDir& dir, const fs::path& image) {
  test::write_text(dir.path() / "config", "");
  const std::string template_path = dir.file("template");
  fs::remove(template_path);
  fs::remove(dir.file("log"));
  Enrolled enrolled;
  enrolled.exit_code =
      test::run_program(test::enroll_program(),
                        {image.string(), template_path, dir.file("config"), dir.file("log")})
          .exit_code;
  enrolled.line = test::read_text(dir.file("log"));
  // A missing template is a valid outcome here, so it is left as an empty vector for the caller to
  // judge.
  if (fs::exists(template_path)) {
    enrolled.template_bytes = test::read_bytes(template_path);
  }
  return enrolled;
}

// What enroll_qor4 must give for an image whose pixels are libtiff's decoding of `original`.
void expect_enrolment_as_libtiff_means(const test::TempDir& dir, const fs::path& copy,
                                       const fs::path& original) {
  // The expected values come from the original and the enrolled file is the copy, so an error in
  // the rewriting cannot hide in both sides. The function returns void because ASSERT macros need
  // that; a failed one leaves this function only, and the calling test goes on.
  const inspect::MeantImage meant =
      inspect::decode_meant_image(test::read_bytes(original), kImageStoreBytes);
  ASSERT_TRUE(meant.decoded) << original;
  auto store = std::make_unique<ImageStore>();
  store->width = static_cast<std::int32_t>(meant.width);
  store->height = static_cast<std::int32_t>(meant.height);
  store->pixels = meant.pixels;
  const GrayLevel level = compute_gray_level(*store);

  const Enrolled enrolled = enroll(dir, copy);
  // An image that cannot be enrolled still ends the program with 0; OK and FAIL are told apart by
  // the log line and by whether a template exists.
  ASSERT_EQ(enrolled.exit_code, 0) << copy;
  if (enrolment_outcome(level) == Outcome::ok) {
    // The template is made from the mean alone, so equal bytes show that the copy gave the program
    // the mean of libtiff's pixels.
    const TemplateBytes expected = encode_template(level.mean);
    EXPECT_EQ(enrolled.template_bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()))
        << copy;
    EXPECT_EQ(enrolled.line, copy.string() + " " + dir.file("template") + " OK\n");
  } else {
    EXPECT_TRUE(enrolled.template_bytes.empty()) << copy;
    EXPECT_EQ(enrolled.line, copy.string() + " " + dir.file("template") + " FAIL\n");
  }
}

// The folder is rewritten, the copies are inspected again, and each one is enrolled and compared
// with its original. The 14 images divide into 11 copies and 3 that are not fixed, and one file
// without a copy is enough for exit status 1.
TEST(Fix, WriterFilesEndToEnd) {
  const test::TempDir dir;
  const fs::path fixed = dir.path() / "fixed";
  const test::RunResult first =
      test::run_program(inspect_program(), {"--fix", fixed.string(), writers_folder().string()});
  // Three files cannot be rewritten without guessing: palette, 16-bit and RGB.
  EXPECT_EQ(first.exit_code, 1) << first.output;
  EXPECT_NE(first.output.find("fixed: 11 copies written to " + fixed.string() + ", 3 not fixed"),
            std::string::npos)
      << first.output;
  for (const char* refused :
       {"graphicsmagick-default.tif", "imagemagick-16-bit.tif", "imagemagick-rgb.tif"}) {
    EXPECT_FALSE(fs::exists(fixed / refused)) << refused;
  }
  EXPECT_NE(first.output.find("| not fixed: a colour image (RGB): convert it to 8-bit grayscale"),
            std::string::npos);

  // Without --fix this run only inspects. Exit status 0 and 11 files as meant show that the copies
  // no longer have what made their originals refused or misread.
  const test::RunResult again = test::run_program(inspect_program(), {fixed.string()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("summary: 11 files: 11 as-meant, 0 misread, 0 refused"),
            std::string::npos)
      << again.output;

  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fixed)) {
    // A copy keeps the file name of its original, and the writers folder is flat, so the name is
    // enough to find the pair.
    expect_enrolment_as_libtiff_means(dir, entry.path(),
                                      writers_folder() / entry.path().filename());
    ++checked;
  }
  // Without this count the loop would also pass on an empty folder, having compared nothing.
  EXPECT_EQ(checked, 11U);
  // No partial copy is left behind.
  EXPECT_FALSE(fs::exists(fixed / "imagemagick.tif.partial"));
}

// The programs accept this file and enrol it with a mean from the wrong bytes; its rewritten
// copy gives libtiff's mean.
TEST(Fix, SilentlyMisreadFileEnrolsAsMeantOnceRewritten) {
  const test::TempDir dir;
  const fs::path original = test::source_file("tests/fixtures/inspect/netpbm-past-64k-zeros.tif");
  const test::RunResult run =
      test::run_program(inspect_program(), {"--fix", dir.file("fixed"), original.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const fs::path copy = dir.path() / "fixed" / original.filename();
  expect_enrolment_as_libtiff_means(dir, copy, original);

  // Both calls use the same template and log paths; this works because enroll clears them first
  // and returns the bytes rather than the path.
  const Enrolled from_copy = enroll(dir, copy);
  const Enrolled from_original = enroll(dir, original);
  EXPECT_EQ(from_original.exit_code, 0);
  // The size is asserted because an empty template, from a FAIL outcome, would also differ from
  // the copy's and let the last check pass for the wrong reason.
  ASSERT_EQ(from_original.template_bytes.size(), 4U);
  EXPECT_NE(from_original.template_bytes, from_copy.template_bytes);
}

// The programs read the first page of a multi-page file; the copy holds that page and the report
// says so.
TEST(Fix, AMultiPageFileGetsACopyOfItsFirstPage) {
  const test::TempDir dir;
  const fs::path original = test::source_file("tests/fixtures/inspect/tiffcp-two-pages.tif");
  const fs::path copy = dir.path() / "fixed" / original.filename();
  const test::RunResult run =
      test::run_program(inspect_program(), {"--fix", dir.file("fixed"), original.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("| fixed: " + copy.string() + " (the first of 2 pages)"),
            std::string::npos)
      << run.output;
  // Decoding the copy again shows that the second page is really gone, and not merely mentioned in
  // the report.
  EXPECT_EQ(inspect::decode_meant_image(test::read_bytes(copy), kImageStoreBytes).pages, 1);
  expect_enrolment_as_libtiff_means(dir, copy, original);
}

TEST(Fix, CopiesKeepTheFolderLayoutAndNeverReplaceAnOriginal) {
  const test::TempDir dir;
  fs::create_directories(dir.path() / "in" / "a");
  fs::create_directories(dir.path() / "in" / "b");
  // Two different images get the same name in sibling folders, so the copies can stay apart only
  // if their folder is kept.
  fs::copy_file(writers_folder() / "imagemagick.tif", dir.path() / "in" / "a" / "x.tif");
  fs::copy_file(writers_folder() / "pillow.tif", dir.path() / "in" / "b" / "x.tif");

  // For a folder argument the path below that folder is repeated under the output: in/a/x.tif
  // becomes out/a/x.tif. Files named one by one, as in the next run, are placed by file name
  // alone, which is how a/x.tif and b/x.tif come to clash.
  const test::RunResult nested = test::run_program(
      inspect_program(), {"--fix", dir.file("out"), (dir.path() / "in").string()});
  EXPECT_EQ(nested.exit_code, 0) << nested.output;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "a" / "x.tif"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "b" / "x.tif"));

  // Two files named on the command line share a name: the second gets no copy.
  const test::RunResult flat = test::run_program(
      inspect_program(), {"--fix", dir.file("flat"), (dir.path() / "in" / "a" / "x.tif").string(),
                          (dir.path() / "in" / "b" / "x.tif").string()});
  EXPECT_EQ(flat.exit_code, 1) << flat.output;
  EXPECT_NE(flat.output.find("not fixed: another input already has its copy"), std::string::npos);

  // Fixing a folder into itself would overwrite the originals.
  const std::vector<std::uint8_t> before = test::read_bytes(writers_folder() / "imagemagick.tif");
  const test::RunResult in_place = test::run_program(
      inspect_program(), {"--fix", (dir.path() / "in").string(), (dir.path() / "in").string()});
  EXPECT_EQ(in_place.exit_code, 1) << in_place.output;
  EXPECT_NE(in_place.output.find("the copy would replace the original"), std::string::npos);
  // The message alone would not prove that nothing was written, so the original is compared byte
  // for byte with the fixture it was copied from.
  EXPECT_EQ(test::read_bytes(dir.path() / "in" / "a" / "x.tif"), before);
}

// Files written at test time by ImageMagick, in the forms that are refused or misread, come back
// as meant after the rewrite.
struct ConvertCase {
  // Serves both as the file name and as the suffix of the test's name. GoogleTest accepts only
  // letters, digits and underscores there and wants each name to be unique.
  const char* name;
  // Given to ImageMagick between the input and the output file, where they apply to the image
  // already read and to the way it is written.
  std::vector<std::string> options;
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << c.name;
}

class ConvertWritten : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertWritten, FixedCopyEnrolsAsLibtiffDecodesTheOriginal) {
  const std::string convert = test::find_tool(test::kImageMagick);
  if (convert.empty()) {
    // Where the tools are required, a missing one fails the test at this line. Elsewhere the
    // assertion holds and the next line skips the test, so the gap shows up in the results instead
    // of passing unnoticed.
    ASSERT_FALSE(test::tools_required()) << test::missing_tool_message(test::kImageMagick);
    GTEST_SKIP() << test::missing_tool_message(test::kImageMagick);
  }
  const ConvertCase& c = GetParam();
  const test::TempDir dir;
  const fs::path original = dir.path() / (std::string(c.name) + ".tif");
  std::vector<std::string> arguments = {test::source_file("tests/fixtures/writers/source.pgm")};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.push_back(original.string());
  ASSERT_EQ(test::run_program(convert, arguments).exit_code, 0) << c.name;

  const fs::path fixed = dir.path() / "fixed";
  const test::RunResult run =
      test::run_program(inspect_program(), {"--fix", fixed.string(), original.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Being read as meant says only that reader and libtiff agree on the copy. The enrolment check
  // after it ties the copy to the original, which a well-formed copy with wrong pixels would not
  // survive.
  const Inspection copy = inspect_file_bytes(test::read_bytes(fixed / original.filename()));
  EXPECT_EQ(copy.verdict, Verdict::as_meant) << copy.reason;
  expect_enrolment_as_libtiff_means(dir, fixed / original.filename(), original);
}

// Scaling a 37 x 23 image to 900 percent gives 333 x 207 = 68931 pixels, more than 64 KiB, so data
// written after the pixels lies beyond what 16 bits can address. The 50 rows per strip exceed the
// height of 23, as with the Netpbm default in the table of writers.
INSTANTIATE_TEST_SUITE_P(
    Variants, ConvertWritten,
    testing::Values(
        ConvertCase{"zip", {"-compress", "zip"}}, ConvertCase{"packbits", {"-compress", "rle"}},
        ConvertCase{"big_endian", {"-endian", "MSB"}},
        ConvertCase{"min_is_white", {"-define", "quantum:polarity=min-is-white"}},
        ConvertCase{"strips_past_64k", {"-scale", "900%", "-define", "tiff:rows-per-strip=16"}},
        ConvertCase{"rows_per_strip_above_height", {"-define", "tiff:rows-per-strip=50"}}),
    [](const testing::TestParamInfo<ConvertCase>& case_info) {
      return std::string(case_info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// The command line.

struct ExitCase {
  const char* name;
  // An argument that starts with "writers/" stands for a path in the fixture folder; the others
  // are passed on unchanged.
  std::vector<std::string> arguments;
  int exit_code;
  // Looked for in standard output and standard error taken together, so a case does not say which
  // of the two carries the text.
  const char* output_part;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitStatusOf : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusOf, Command) {
  const ExitCase& c = GetParam();
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    // The 8 is the length of "writers/". For the bare prefix the rest is empty, and joining an
    // empty name gives the folder itself with a slash at its end.
    arguments.push_back(argument.starts_with("writers/")
                            ? (writers_folder() / argument.substr(8)).string()
                            : argument);
  }
  std::ostringstream out;
  std::ostringstream err;
  // The last argument says whether standard error is a terminal; with false no progress line gets
  // mixed into the text that is searched.
  EXPECT_EQ(inspect::run_command(arguments, out, err, false), c.exit_code)
      << out.str() << err.str();
  EXPECT_NE((out.str() + err.str()).find(c.output_part), std::string::npos)
      << out.str() << err.str();
}

// Status 0 means that everything was as meant, 1 that some file was not, and 2 a usage error or a
// path that could not be read; 2 wins over the rest, as missing_path shows. The 14 images are 5 +
// 1 + 8, in step with the table of writers, and --all-files adds the three other files to make 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusOf,
    testing::Values(
        ExitCase{"only_as_meant",
                 {"writers/imagemagick.tif", "writers/pillow.tif"},
                 0,
                 "summary: 2 files: 2 as-meant, 0 misread, 0 refused"},
        ExitCase{"one_misread",
                 {"writers/imagemagick.tif", "writers/raw2tiff-fillorder2.tif"},
                 1,
                 "1 as-meant, 1 misread, 0 refused"},
        ExitCase{"one_refused", {"writers/imagemagick-lzw.tif"}, 1, "0 misread, 1 refused"},
        ExitCase{"folder", {"writers/"}, 1, "summary: 14 files: 5 as-meant, 1 misread, 8 refused"},
        // README.md, make-fixtures.sh, source.pgm are taken too, and refused.
        ExitCase{"every_file", {"--all-files", "writers/"}, 1, "summary: 17 files"},
        ExitCase{"missing_path",
                 {"writers/imagemagick.tif", "no/such/file.tif"},
                 2,
                 "1 as-meant, 0 misread, 0 refused, 1 unreadable"},
        ExitCase{"device", {"/dev/null"}, 2, "unreadable: not a regular file or folder"},
        ExitCase{"no_path", {"--json"}, 2, "no PATH given"},
        ExitCase{"unknown_option", {"--colour", "writers/"}, 2, "unknown option"},
        ExitCase{"fix_without_folder", {"--fix"}, 2, "--fix needs a value"},
        ExitCase{"zero_jobs", {"--jobs", "0", "writers/"}, 2, "--jobs takes a number"},
        ExitCase{"help", {"--help"}, 0, "usage: qor4_inspect"}));

// A folder in which the walk finds no image is named on standard error and ends with 1, not with
// a report of 0 files and 0; beside a file that is read as meant it still makes the run 1.
TEST(Command, FolderWithoutImagesIsSaidAndEndsWithOne) {
  const test::TempDir dir;
  fs::create_directories(dir.path() / "empty");
  // A folder with the name of an image: it must be told apart by what it is on disk, not by its
  // extension, and it gets a message of its own.
  fs::create_directories(dir.path() / "x.tif");
  fs::create_directories(dir.path() / "notes" / "deeper");
  test::write_text(dir.path() / "notes" / "README.txt", "not an image\n");
  test::write_text(dir.path() / "notes" / "deeper" / "source.pgm", "P5 1 1 255\n0");
  const std::string image = (writers_folder() / "imagemagick.tif").string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Compared together with the line break after it, so the message must end its line. The JSON
    // case leaves out the path and matches from the colon on.
    std::string message;
    const char* report;  // what standard output holds, or nullptr: nothing
  };
  // Without images there must be no report, not even an empty JSON document, so a null report
  // demands an empty standard output. In the last case the image is still reported as meant, and
  // the empty folder alone raises the status to 1.
  const Case cases[] = {
      {"an empty folder",
       {dir.file("empty")},
       dir.file("empty") + ": no image found in the folder",
       nullptr},
      {"a folder named like an image",
       {dir.file("x.tif") + "/"},
       dir.file("x.tif") + "/: a folder, not an image, and no image found in it",
       nullptr},
      {"a folder of other files only",
       {dir.file("notes")},
       dir.file("notes") + ": no image found in the folder",
       nullptr},
      {"the same as JSON",
       {"--json", dir.file("empty")},
       ": no image found in the folder",
       nullptr},
      {"beside an image read as meant",
       {image, dir.file("empty")},
       dir.file("empty") + ": no image found in the folder",
       "1 as-meant, 0 misread, 0 refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(inspect::run_command(c.arguments, out, err, false), inspect::kSomeNotAsMeant)
        << out.str() << err.str();
    EXPECT_NE(err.str().find("qor4_inspect: "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(c.message + "\n"), std::string::npos) << err.str();
    if (c.report == nullptr) {
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_NE(out.str().find(c.report), std::string::npos) << out.str();
    }
  }
  // With --all-files the folder of other files is inspected: its files are refused.
  std::ostringstream out;
  std::ostringstream err;
  // The same folder now counts as having files: README.txt and, one level down, deeper/source.pgm.
  // That makes the two files of the summary, and with something to inspect there is no message on
  // standard error.
  EXPECT_EQ(inspect::run_command({"--all-files", dir.file("notes")}, out, err, false),
            inspect::kSomeNotAsMeant);
  EXPECT_NE(out.str().find("summary: 2 files"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");
}

// qor4_inspect's own failures: a report that does not reach standard output, an original that
// cannot be read, a copy that cannot be written. Each ends with 2 and says why on standard error.
TEST(Command, FailuresOfItsOwnEndWithTwoAndAMessage) {
  const test::TempDir dir;
  const std::string one = (writers_folder() / "pillow.tif").string();
  // The copy's partial file cannot be created where a folder of that name stands.
  fs::create_directories(dir.path() / "fixed" / "pillow.tif.partial");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Where the child's standard output goes. The first three cases send it to /dev/full, on which
    // writes fail with "No space left on device"; the other two use an ordinary file, so that the
    // failure under test is the only one.
    std::string output_file;
    std::string message;
  };
  // A short report may stay in the output buffer until the end, where the error appears only when
  // the buffer is flushed, while a report longer than the buffer meets it on the way. Both must be
  // noticed, which is why a single file and the whole folder are tried.
  const Case cases[] = {
      {"text to a full device",
       {one},
       "/dev/full",
       "qor4_inspect: cannot write the report to standard output: No space left on device"},
      {"JSON to a full device",
       {"--json", one},
       "/dev/full",
       "qor4_inspect: cannot write the report to standard output: No space left on device"},
      {"a report longer than the output buffer",
       {writers_folder().string()},
       "/dev/full",
       "qor4_inspect: cannot write the report to standard output: No space left on device"},
      // Reading it fails with EIO at its first byte, though it is a regular file to stat(2).
      {"an original whose read fails",
       {"--all-files", "/proc/self/mem"},
       dir.file("report"),
       "qor4_inspect: /proc/self/mem: cannot read /proc/self/mem: Input/output error"},
      {"a copy that cannot be written",
       {"--fix", dir.file("fixed"), one},
       dir.file("report"),
       "qor4_inspect: " + one + ": no copy: cannot create " +
           (dir.path() / "fixed" / "pillow.tif.partial").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate process is needed because the cases are about its real standard output; a string
    // stream would not fail. Standard error is captured apart, so the message cannot be lost
    // together with the report.
    const test::RunResult run =
        test::run_program(inspect_program(), c.arguments,
                          test::Launch{.output_file = c.output_file, .capture_errors = true});
    EXPECT_EQ(run.exit_code, inspect::kUsageOrFailure);
    EXPECT_NE(run.errors.find(c.message + "\n"), std::string::npos) << run.errors;
  }
  // The copy goes through a .partial file, so when that cannot be created, nothing may appear
  // under the final name.
  EXPECT_FALSE(fs::exists(dir.path() / "fixed" / "pillow.tif"));
}

TEST(Command, OneLinePerFileThenTheSummary) {
  std::ostringstream out;
  std::ostringstream err;
  inspect::run_command({(writers_folder() / "pillow.tif").string(),
                        (writers_folder() / "netpbm-min-is-white.tif").string()},
                       out, err, false);
  const std::string pillow = (writers_folder() / "pillow.tif").string();
  const std::string white = (writers_folder() / "netpbm-min-is-white.tif").string();
  // The sum 108186 over 37 x 23 = 851 pixels gives the quotient 127.128085, and the mean
  // 127.128082 is the single-precision number nearest to it. In the refused line the programs'
  // exit status is 6 where the reader's own status is 7: these are two separate numberings. Since
  // no rows were read there, the position is given as a dash.
  EXPECT_EQ(out.str(),
            pillow +
                " | as-meant | status 0: image loaded | 37x23 | rows from 122 (one strip) | sum "
                "108186, quotient 127.128085, mean 127.128082 | enrolment OK, matching OK (own "
                "template scores 1.000000) | little-endian, 37x23, 8-bit, 1 sample, min-is-black, "
                "uncompressed, 1 strip, 1 page\n" +
                white +
                " | refused (programs exit 6): PhotometricInterpretation is not 1 (black is zero): "
                "min-is-white (white is zero: the stored bytes are inverted) | 37x23 | rows from - "
                "| not loaded | little-endian, 37x23, 8-bit, 1 sample, min-is-white, uncompressed, "
                "1 strip, 1 page\n"
                "summary: 2 files: 1 as-meant, 0 misread, 1 refused\n");
  EXPECT_EQ(err.str(), "");
}

// Off a terminal (the caller passes false) the progress line comes with --progress only.
TEST(Command, ProgressWhenAskedForOffATerminal) {
  const std::string pillow = (writers_folder() / "pillow.tif").string();
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "--progress" : "no --progress");
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> arguments = {pillow};
    if (asked) {
      arguments.insert(arguments.begin(), "--progress");
    }
    EXPECT_EQ(inspect::run_command(arguments, out, err, false), inspect::kAllAsMeant);
    // One check covers both rounds: the text must be there when the option was given and must not
    // be there otherwise. The carriage return is part of it, as the line is written over itself.
    EXPECT_EQ(err.str().find("\rinspected 1 of 1 files") != std::string::npos, asked) << err.str();
  }
}

TEST(Command, JsonDocument) {
  std::ostringstream out;
  std::ostringstream err;
  const std::string path = (writers_folder() / "tiffcp-4-rows.tif").string();
  // The second path does not exist on purpose, so the document has to hold a file without
  // measurements next to a complete one, and the summary has to count both.
  inspect::run_command({"--json", path, "no/such.tif"}, out, err, false);
  const std::string json = out.str();
  // Only the beginning up to the matching outcome and the closing summary are fixed, which leaves
  // room for further fields between them. The image has several strips, so offset_array gives the
  // position of the array, 1034, and pixel_data the first strip position found there, 8.
  EXPECT_TRUE(json.starts_with(
      "{\"files\": [\n  {\"path\": " + json_text::quoted(path) +
      ", \"verdict\": \"as-meant\", \"reason\": \"\", \"reader_status\": "
      "0, \"reader_message\": \"image loaded\", \"programs_exit_status\": 0, \"width\": 37, "
      "\"height\": 23, \"multi_strip\": true, \"offset_array\": 1034, \"pixel_data\": 8, "
      "\"pixel_sum\": 108186, \"quotient\": 127.12808460634548, "
      "\"mean\": 127.128082, \"enrolment\": \"OK\", \"matching\": "
      "\"OK\""))
      << json;
  EXPECT_NE(json.find("{\"path\": \"no/such.tif\", \"verdict\": \"unreadable\""),
            std::string::npos);
  EXPECT_TRUE(
      json.ends_with("], \"summary\": {\"files\": 2, \"as-meant\": 1, \"misread\": 0, "
                     "\"refused\": 0, \"unreadable\": 1}}\n"))
      << json;
  // Quotes and backslashes get a backslash, a line break its short form, and a control byte
  // without a short form, such as 1, the form with four hexadecimal digits.
  EXPECT_EQ(json_text::quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// Names that are not UTF-8 give valid UTF-8 JSON: each byte that cannot be read as UTF-8 becomes
// U+FFFD (a cut-short sequence is one), the rest stays; Python's strict decoder and JSON parser
// read the document.
TEST(Command, JsonIsValidUtf8WhateverTheNamesBytes) {
  const test::TempDir dir;
  const fs::path image = writers_folder() / "imagemagick.tif";
  // In turn: a byte that cannot occur in UTF-8, a three-byte sequence cut after two bytes, a valid
  // two-byte letter, and a control character followed by two invalid bytes. The dot after the last
  // escape also ends it; a hexadecimal digit there would be taken as part of the escape.
  for (const char* name : {"a\xff.tif", "b\xe2\x82.tif", "c\xc3\xa9.tif", "d\x01\xfe\xfe.tif"}) {
    fs::copy_file(image, dir.path() / name);
  }
  test::Launch launch;
  // The report is written into the very folder that is walked. It does not appear in the result
  // because the walk without --all-files passes over a name ending in .json, so exactly the four
  // copies are listed.
  launch.output_file = dir.file("report.json");
  const test::RunResult run =
      test::run_program(inspect_program(), {"--json", dir.path().string()}, launch);
  ASSERT_EQ(run.exit_code, 0);
  // The strict decode fails on any byte that is not UTF-8, which makes Python's exit status the
  // test of validity. The names are sorted and printed with ASCII escapes, so the comparison
  // depends neither on the order of the walk nor on the locale.
  const test::RunResult parsed = test::run_program(
      "/usr/bin/python3",
      {"-c",
       "import json, sys\n"
       "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
       "paths = [f['path'].rsplit('/', 1)[1] for f in json.loads(text)['files']]\n"
       "print(json.dumps(sorted(paths)))\n",
       dir.file("report.json")});
  ASSERT_EQ(parsed.exit_code, 0);
  EXPECT_EQ(parsed.output,
            "[\"a\\ufffd.tif\", \"b\\ufffd.tif\", \"c\\u00e9.tif\", "
            "\"d\\u0001\\ufffd\\ufffd.tif\"]\n");
}

// Every form of the options gives the canonical command's report; a refused form ends 2 with the
// option named and the usage on standard error.
TEST(Command, OptionFormsGiveOneReportAndRefusalsNameTheOption) {
  const std::string folder = writers_folder().string();
  // Returns status, output and errors as one tuple, so two runs can be compared whole with a
  // single check.
  const auto run = [](const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = inspect::run_command(arguments, out, err, false);
    return std::tuple{status, out.str(), err.str()};
  };
  const auto canonical = run({"--json", "--all-files", "--jobs", "2", folder});
  // Checked first because the forms are only compared with this run: if it were rejected as a
  // usage error, forms rejected in the same way would still match it.
  ASSERT_EQ(std::get<0>(canonical), 1);
  // The forms cover another order with a value after an equals sign, shortened names, and a double
  // dash that ends the options. A shortened name works as long as it fits one option: --js and
  // --jo do, while --j fits both and is refused below.
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"--jobs=2", "--all-files", "--json", folder},
        std::vector<std::string>{"--js", "--all", "--jo", "2", folder},
        std::vector<std::string>{"--json", "--all-files", "--jobs=2", "--", folder}}) {
    EXPECT_EQ(run(form), canonical) << form[0];
  }
  // Giving an option twice is refused even when its two forms are mixed, as in "--jobs 2" followed
  // by "--jobs=3". For an unknown option with a value, the message names the option without the
  // value.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--json", "--json", folder}, "--json given twice"},
      {{"--jobs", "2", "--jobs=3", folder}, "--jobs given twice"},
      {{"--fix=a", "--fix", "b", folder}, "--fix given twice"},
      {{"--json=yes", folder}, "--json takes no value"},
      {{"--j", folder}, "ambiguous option --j (--json, --jobs)"},
      {{"--colour=red", folder}, "unknown option --colour"},
      {{"-x", folder}, "unknown option -x"},
  };
  for (const auto& [arguments, message] : refusals) {
    const auto [status, out, err] = run(arguments);
    EXPECT_EQ(status, 2) << message;
    // Message and usage are matched as one text, so the usage must follow directly on the line
    // that names the option.
    EXPECT_NE(err.find("qor4_inspect: " + message + "\n" + inspect::kUsage), std::string::npos)
        << err;
  }
}

TEST(Command, ProgressOnlyWhenAskedAndTheSameReportOnAnyNumberOfThreads) {
  std::ostringstream one_thread;
  std::ostringstream quiet;
  inspect::run_command({"--jobs", "1", writers_folder().string()}, one_thread, quiet, false);
  EXPECT_EQ(quiet.str(), "");

  std::ostringstream many_threads;
  std::ostringstream progress;
  // Passing true stands for a terminal, where the progress line comes without being asked for. The
  // report must still match that of the single thread byte for byte, so the order of the files may
  // not depend on which thread finishes first.
  inspect::run_command({"--jobs", "8", writers_folder().string()}, many_threads, progress, true);
  EXPECT_EQ(many_threads.str(), one_thread.str());
  EXPECT_TRUE(progress.str().ends_with("\rinspected 14 of 14 files\n")) << progress.str();
}

// Started with standard output or error closed (as some schedulers start jobs), qor4_inspect
// writes none of its text into a copy it writes, and a closed standard output, where its report
// goes, ends it 2 with a message.
TEST(ClosedStreams, NoTextReachesACopyAndAClosedOutputEndsTwo) {
  const test::TempDir dir;
  const fs::path original = test::source_file("tests/fixtures/inspect/netpbm-past-64k-zeros.tif");
  // Runs the same --fix command with the listed descriptors closed in the child, writing to a
  // folder of its own, so that the copies of the different runs can be compared.
  const auto run = [&](const std::string& folder, std::vector<int> closed) {
    test::Launch launch;
    launch.capture_errors = true;
    launch.closed = std::move(closed);
    return test::run_program(inspect_program(), {"--fix", dir.file(folder), original.string()},
                             launch);
  };
  const test::RunResult reference = run("reference", {});
  ASSERT_EQ(reference.exit_code, 0) << reference.errors;
  const std::string copy = test::read_text(dir.path() / "reference" / original.filename());
  struct Case {
    const char* name;
    std::vector<int> closed;
    int exit_code;
  };
  // A newly opened file gets the lowest free descriptor, so with 1 or 2 closed a file the program
  // opens could land on that number, and text meant for the stream would go into it. A closed
  // standard output loses the report and ends with 2, whereas the report still gets through with 0
  // and 2 closed.
  const Case cases[] = {{"output closed", {1}, 2}, {"error and input closed", {0, 2}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named after the last closed descriptor, so the two cases write to closed1 and closed2 and
    // neither finds the other's copy.
    const std::string folder = std::string("closed") + std::to_string(c.closed.back());
    const test::RunResult result = run(folder, c.closed);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    // The copy must be complete and identical to the reference even in the run that ends with 2:
    // losing the report does not undo the rewriting.
    EXPECT_EQ(test::read_text(dir.path() / folder / original.filename()), copy);
    // The message can be asked for in this case because standard error is still open there; in the
    // other case it is one of the closed streams.
    if (c.exit_code == 2) {
      EXPECT_NE(result.errors.find("cannot write the report to standard output"), std::string::npos)
          << result.errors;
    }
  }
}

}  // namespace
}  // namespace qor4
