// The C interface against the programs themselves: for the programs' fixtures, built images and
// random images of every shape up to the limit, the library gives the outcome, the template's
// bytes, the score's text and the refusal status enroll_qor4 and match_qor4 give. Then the
// interface's own contract: strides, sizes, codes, the score buffer, and calls on many threads.
#include "qor4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/split_mix.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::Random;

// The name serves as the failure trace label and, for fixtures, as the sort key; the bytes are a
// whole file and may be empty.
struct NamedImage {
  std::string name;
  Bytes bytes;
};

// Every member, bit for bit (NaN included).
bool same_bits(const qor4_measurement& a, const qor4_measurement& b) {
  // Floats are compared as integers because == would call a NaN different from itself and 0.0
  // equal to -0.0. The size field counts too, so both sides must come from structs set up the same
  // way.
  return a.size == b.size && a.width == b.width && a.height == b.height &&
         std::bit_cast<std::uint32_t>(a.pixel_sum) == std::bit_cast<std::uint32_t>(b.pixel_sum) &&
         std::bit_cast<std::uint64_t>(a.quotient) == std::bit_cast<std::uint64_t>(b.quotient) &&
         std::bit_cast<std::uint32_t>(a.mean) == std::bit_cast<std::uint32_t>(b.mean);
}

qor4_measurement empty_measurement() {
  qor4_measurement measurement{};
  // The caller must fill in size before any call. A struct left at zero is refused with
  // QOR4_ERR_MEASUREMENT_SIZE.
  measurement.size = sizeof measurement;
  return measurement;
}

// What a run reports to its caller: the exit status, the log line after its two paths, and the
// template file's bytes (empty when there is none).
struct Report {
  int status = -1;
  std::string line;
  Bytes template_bytes;

  // Memberwise equality lets one EXPECT_EQ compare a whole run: status, line and template
  // together.
  bool operator==(const Report&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and prints both reports with it when
// a comparison fails.
std::ostream& operator<<(std::ostream& out, const Report& report) {
  out << "status " << report.status << ", line \"" << report.line << "\", template";
  for (const std::uint8_t byte : report.template_bytes) {
    // A uint8_t would stream as a character, so it is widened to print as a number.
    out << ' ' << static_cast<int>(byte);
  }
  return out;
}

std::string score_text(float score) {
  std::array<char, QOR4_SCORE_TEXT_MAX> text{};
  // EXPECT rather than ASSERT, because the fatal macros return void and cannot be used in a
  // function that returns a value.
  EXPECT_EQ(qor4_format_score(score, text.data()), QOR4_OK);
  return text.data();
}

// enroll_qor4 and match_qor4 in a folder of their own, one run at a time.
class Programs {
 public:
  // Both programs take a configuration path as their third argument. One empty file is written
  // here and serves every run.
  Programs() { test::write_text(config(), ""); }

  Report enroll(const Bytes& image) const {
    test::write_bytes(image_path(), image);
    // The paths are the same for every run, so the template and log of the run before must go
    // first. Otherwise a run that writes neither would be reported with the old ones.
    fs::remove(template_path());
    fs::remove(log());
    Report report;
    report.status =
        test::run_program(test::enroll_program(), {image_path(), template_path(), config(), log()})
            .exit_code;
    report.line = line_after_paths();
    // A missing file leaves template_bytes empty, which is also what library_enroll returns when
    // the image is refused or not accepted.
    if (fs::exists(template_path())) {
      report.template_bytes = test::read_bytes(template_path());
    }
    return report;
  }

  Report match(const Bytes& image, const Bytes& stored_template) const {
    test::write_bytes(image_path(), image);
    // The template is written just as given, even when it is empty or too short, so that the
    // program itself has to refuse it. The report's template_bytes stay empty, as in
    // library_match.
    test::write_bytes(template_path(), stored_template);
    fs::remove(log());
    Report report;
    report.status =
        test::run_program(test::match_program(), {image_path(), template_path(), config(), log()})
            .exit_code;
    report.line = line_after_paths();
    return report;
  }

 private:
  std::string image_path() const { return dir_.file("image.tif"); }
  std::string template_path() const { return dir_.file("template"); }
  std::string config() const { return dir_.file("qor4.conf"); }
  std::string log() const { return dir_.file("results.log"); }
  std::string line_after_paths() const {
    // No log means the run logged nothing. The empty line equals the one the library functions
    // report for a refusal.
    if (!fs::exists(log())) {
      return "";
    }
    const std::string text = test::read_text(log());
    const std::string paths = image_path() + " " + template_path() + " ";
    // With a start position of 0, rfind can match only at the beginning, so this tests that the
    // text starts with the two paths.
    EXPECT_EQ(text.rfind(paths, 0), 0U) << text;
    EXPECT_FALSE(text.empty() || text.back() != '\n') << text;
    // Drops the paths and the final newline, so "<image> <template> OK\n" becomes "OK". A second
    // log line would stay in the result and make the comparison fail.
    return text.substr(paths.size(), text.size() - paths.size() - 1);
  }

  test::TempDir dir_;
};

// The same two runs through the library.
Report library_enroll(const Bytes& image) {
  qor4_measurement measurement = empty_measurement();
  const int code = qor4_measure_tiff(image.data(), image.size(), &measurement);
  Report report;
  if (code != QOR4_OK) {
    // A refusal is reported by its status alone; line and template stay empty, to be compared with
    // a program run that leaves no log line and no template file.
    report.status = qor4_exit_status(code);
    return report;
  }
  std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record{};
  int accepted = -1;
  EXPECT_EQ(qor4_enroll(&measurement, record.data(), &accepted), QOR4_OK);
  // An image that is not accepted is still a completed run: its status is 0 and only the line says
  // FAIL.
  report.status = 0;
  report.line = accepted != 0 ? "OK" : "FAIL";
  if (accepted != 0) {
    report.template_bytes.assign(record.begin(), record.end());
  }
  return report;
}

Report library_match(const Bytes& image, const Bytes& stored_template) {
  qor4_measurement measurement = empty_measurement();
  int code = qor4_measure_tiff(image.data(), image.size(), &measurement);
  float score = -1.0F;
  int accepted = -1;
  // One code carries through both steps, so a refused image never reaches qor4_match. A refused
  // image with a 3-byte template therefore gives status 6 for the image, not 5 for the template.
  if (code == QOR4_OK) {
    code =
        qor4_match(&measurement, stored_template.data(), stored_template.size(), &score, &accepted);
  }
  Report report;
  report.status = qor4_exit_status(code);
  if (code == QOR4_OK) {
    // The score text keeps its padding to 8 characters, so a NaN score gives "OK", one separating
    // space and then "     nan".
    report.line = std::string(accepted != 0 ? "OK" : "FAIL") + " " + score_text(score);
  }
  return report;
}

std::vector<NamedImage> fixture_images() {
  std::vector<NamedImage> images;
  for (const char* folder : {"samples", "tests/fixtures/writers", "tests/fixtures/inspect"}) {
    for (const auto& entry : fs::directory_iterator(test::source_file(folder))) {
      // The iterator does not descend into subfolders, and other files in these folders are passed
      // over.
      if (entry.path().extension() == ".tif") {
        images.push_back({entry.path().filename().string(), test::read_bytes(entry.path())});
      }
    }
  }
  // Directory iteration has no specified order; sorting by name keeps the order of runs and traces
  // steady between machines.
  std::sort(images.begin(), images.end(),
            [](const NamedImage& a, const NamedImage& b) { return a.name < b.name; });
  return images;
}

// Images whose results sit on the rules' edges: multiples of 21 and 19, no pixels, a sum past
// 2^24, the largest shapes, one pixel past the limit, and files the reader refuses.
std::vector<NamedImage> edge_images() {
  // The limit is 409,600 pixels. 640 x 640 meets it exactly, 65,535 x 6 is 393,210 and fits, and
  // 641 x 640 is 410,240 and does not. At 255 per pixel the 640 x 640 image sums to 104,448,000,
  // well past 2^24 = 16,777,216, above which a float cannot hold every integer.
  std::vector<NamedImage> images = {
      {"uniform 21", test::uniform_tiff(30, 30, 21)},
      {"uniform 19", test::uniform_tiff(30, 30, 19)},
      {"uniform 0", test::uniform_tiff(8, 8, 0)},
      {"uniform 255 640x640", test::uniform_tiff(640, 640, 255)},
      {"no pixels", test::uniform_tiff(0, 7, 9)},
      {"65535x6", test::uniform_tiff(65'535, 6, 200)},
      {"6x65535", test::uniform_tiff(6, 65'535, 77)},
      {"641x640", test::uniform_tiff(641, 640, 1)},
      {"empty file", {}},
  };
  Bytes big_endian = test::uniform_tiff(30, 30, 7);
  // "MM" in the first two bytes is TIFF's mark for big-endian order. Only the mark changes; the
  // rest of the file stays as built.
  big_endian[0] = 'M';
  big_endian[1] = 'M';
  images.push_back({"big-endian", big_endian});
  Bytes short_rows = test::grayscale_tiff(64, 64, test::ramp(std::size_t{64} * 64));
  short_rows.resize(short_rows.size() - 100);
  images.push_back({"rows cut short", short_rows});
  return images;
}

// Random shapes of every kind up to the limit (single rows and columns, squares, long strips),
// with pixels drawn from a band that moves from image to image, so that both outcomes occur.
std::vector<NamedImage> random_images(std::size_t count) {
  // The seed is fixed, so every call draws the same sequence and a shorter list is the start of a
  // longer one. The 16 and 12 images used by later tests are thus among the 24 compared with the
  // programs.
  Random random(28);
  std::vector<NamedImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const auto height_limit = static_cast<std::uint32_t>(QOR4_MAX_PIXELS);
    std::uint32_t width = 0;
    // A quarter of the images are up to 640 wide, a quarter are narrow strips of at most 16, and
    // the other half take any width up to 65,535.
    switch (i % 4) {
      case 0:
        width = random.between(1, 640);
        break;
      case 1:
        width = random.between(1, 16);
        break;
      default:
        width = random.between(1, 65'535);
        break;
    }
    // Dividing the limit by the width keeps the product within 409,600: width 640 allows at most
    // 640 rows and width 65,535 at most 6. Width 1 would allow 409,600 rows and is capped at
    // 65,535. The quotient is never 0, as the widest image still leaves 6.
    const std::uint32_t height =
        random.between(1, std::min<std::uint32_t>(65'535, height_limit / width));
    const std::uint32_t low = random.between(0, 255);
    // The band must end by 255, or the cast below would wrap. With low at 200 the spread is at
    // most 55; a spread of 0 gives a uniform image.
    const std::uint32_t spread = random.between(0, 255 - low);
    Bytes pixels(std::size_t{width} * height);
    for (std::uint8_t& pixel : pixels) {
      pixel = static_cast<std::uint8_t>(low + random.next() % (spread + 1));
    }
    // The name records the shape and the band, so a failure trace shows which kind of image it
    // was.
    images.push_back({std::to_string(width) + "x" + std::to_string(height) + " random " +
                          std::to_string(low) + "+" + std::to_string(spread),
                      test::pixels_first_tiff(width, height, pixels)});
  }
  return images;
}

Bytes float_record(float value) {
  return test::template_file_bytes(value);
}

// Templates whose scores reach every kind of text: exact matches, non-finite values, the largest
// float, signed zero, a subnormal, and records too short or with bytes beyond the first 4.
std::vector<Bytes> stored_templates() {
  Bytes longer = float_record(100.25F);
  longer.push_back(0xFF);
  // The last two entries have fewer than 4 bytes and are what brings status 5 into the results.
  // The empty one has size 0, and its data pointer may be null.
  return {float_record(0.0F),
          float_record(-0.0F),
          float_record(127.5F),
          float_record(std::numeric_limits<float>::quiet_NaN()),
          float_record(std::numeric_limits<float>::infinity()),
          float_record(-std::numeric_limits<float>::infinity()),
          float_record(FLT_MAX),
          float_record(-FLT_MAX),
          float_record(std::numeric_limits<float>::denorm_min()),
          longer,
          {1, 2, 3},
          {}};
}

TEST(SameBits, EveryImageAndTemplateGivesWhatTheProgramsGive) {
  const Programs programs;
  std::vector<NamedImage> images = fixture_images();
  // Guards against a pass over too few files, for example when a fixture folder has lost its
  // contents.
  ASSERT_GE(images.size(), 20U);
  for (NamedImage& image : edge_images()) {
    images.push_back(std::move(image));
  }
  for (NamedImage& image : random_images(24)) {
    images.push_back(std::move(image));
  }
  const std::vector<Bytes> templates = stored_templates();
  std::set<int> statuses;
  std::set<std::string> lines;
  for (const NamedImage& image : images) {
    SCOPED_TRACE(image.name);
    const Report enrolled = programs.enroll(image.bytes);
    // The program's report is the expected value; the library has to reproduce it in full,
    // template bytes included.
    EXPECT_EQ(library_enroll(image.bytes), enrolled);
    statuses.insert(enrolled.status);
    lines.insert(enrolled.line);
    // Each image against its own template and against every stored one.
    std::vector<Bytes> against = templates;
    // Only an accepted image has a template of its own, so an image is matched against 12 or 13
    // templates.
    if (!enrolled.template_bytes.empty()) {
      against.push_back(enrolled.template_bytes);
    }
    for (const Bytes& stored : against) {
      SCOPED_TRACE("template of " + std::to_string(stored.size()) + " bytes");
      const Report matched = programs.match(image.bytes, stored);
      EXPECT_EQ(library_match(image.bytes, stored), matched);
      statuses.insert(matched.status);
      // Only the word before the score is kept, since scores differ from run to run. A refused run
      // has an empty line: find gives npos and substr returns the empty string.
      lines.insert(matched.line.substr(0, matched.line.find(' ')));
    }
  }
  // The images and templates reach every result the programs give for them.
  EXPECT_EQ(statuses, (std::set<int>{0, 5, 6}));
  // The set may also hold the empty line of refused runs, so the two words are looked up instead
  // of comparing the whole set.
  EXPECT_TRUE(lines.count("OK") == 1 && lines.count("FAIL") == 1);
}

// The pixels read back, and the same pixels laid out in the caller's memory in other ways.
TEST(MeasurePixels, GivesTheReadersMeasurementForEveryLayoutOfThePixels) {
  std::vector<NamedImage> images = random_images(16);
  images.push_back({"uniform 255 640x640", test::uniform_tiff(640, 640, 255)});
  images.push_back({"8000x3 ramp", test::grayscale_tiff(8000, 3, test::ramp(24'000))});
  for (const NamedImage& image : images) {
    SCOPED_TRACE(image.name);
    qor4_measurement read = empty_measurement();
    ASSERT_EQ(qor4_measure_tiff(image.bytes.data(), image.bytes.size(), &read), QOR4_OK);
    std::size_t width = 0;
    std::size_t height = 0;
    // A null buffer with capacity 0 asks for the shape only. The call reports it through width and
    // height, yet returns QOR4_ERR_CAPACITY_TOO_SMALL unless the image has no pixels and nothing
    // needs storing.
    ASSERT_EQ(
        qor4_read_tiff_pixels(image.bytes.data(), image.bytes.size(), nullptr, 0, &width, &height),
        std::size_t{read.width} * read.height == 0 ? QOR4_OK : QOR4_ERR_CAPACITY_TOO_SMALL);
    EXPECT_EQ(width, read.width);
    EXPECT_EQ(height, read.height);
    Bytes pixels(width * height);
    ASSERT_EQ(qor4_read_tiff_pixels(image.bytes.data(), image.bytes.size(), pixels.data(),
                                    pixels.size(), &width, &height),
              QOR4_OK);
    // The pixels as read back are packed row by row, so in an image 10 wide pixel (3, 2) is at
    // index 23. This is the reference each layout is written from.
    const auto at = [&](std::size_t x, std::size_t y) { return pixels[y * width + x]; };

    // Strides are the signed distances in bytes from a pixel to the one below it and to the one on
    // its right.
    struct Layout {
      const char* name;
      std::ptrdiff_t row_stride;
      std::ptrdiff_t column_stride;
      std::size_t padding;  // bytes after each row
    };
    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    // In the last layout the two strides swap roles: with 3 rows, pixel (x, y) is at 3x + y, so
    // neighbours in a column are adjacent in memory.
    const Layout layouts[] = {
        {"rows back to back", w, 1, 0},      {"rows padded", w + 13, 1, 13},
        {"every third byte", 3 * w, 3, 0},   {"rows bottom up", -w, 1, 0},
        {"columns right to left", w, -1, 0}, {"column after column", 1, h, 0},
    };
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(layout.name);
      // Memory big enough for any layout; pixel (x, y) written where the layout says it is.
      const std::size_t span = (width * 3 + layout.padding) * height + 1;
      // Gaps hold 0xA5, so a call that strays into padding or skipped bytes sums that value in
      // place of a pixel.
      Bytes memory(span, 0xA5);
      // The origin is where pixel (0, 0) lies, which is not the lowest address when a stride is
      // negative. For 4 x 3 bottom up the row stride is -4 and the origin 8, so the rows start at
      // 8, 4 and 0. Right to left, the origin is 3 and x = 3 lands on 0. Each assignment replaces
      // the value, which relies on no layout having both strides negative.
      std::ptrdiff_t origin = 0;
      if (layout.row_stride < 0) {
        origin = -layout.row_stride * (h - 1);
      }
      if (layout.column_stride < 0) {
        origin = -layout.column_stride * (w - 1);
      }
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          // The offset is computed in signed arithmetic because single terms can be negative; only
          // the complete sum, which is never below 0, is converted to an index.
          memory[static_cast<std::size_t>(
              origin + static_cast<std::ptrdiff_t>(y) * layout.row_stride +
              static_cast<std::ptrdiff_t>(x) * layout.column_stride)] = at(x, y);
        }
      }
      qor4_measurement measured = empty_measurement();
      ASSERT_EQ(qor4_measure_pixels(memory.data() + origin, width, height, layout.row_stride,
                                    layout.column_stride, &measured),
                QOR4_OK);
      // Rounding in a float sum can depend on the order of additions, so equal bits ask for the
      // same result whatever order the pixels have in memory.
      EXPECT_TRUE(same_bits(measured, read))
          << measured.pixel_sum << " " << measured.quotient << " instead of " << read.pixel_sum
          << " " << read.quotient;
    }
  }
}

TEST(MeasurePixels, KeepsTheReadersLimitAndHasNoMeanWithoutPixels) {
  // Accepted cases read at most 409,600 of these bytes. The refused shapes go beyond the buffer,
  // some of them enormously, so the call has to refuse them before it reads pixels.
  const Bytes ones(QOR4_MAX_PIXELS + 1, 1);
  struct Case {
    std::size_t width;
    std::size_t height;
    int code;
  };
  // The last case is the telling one for overflow: its height is half the size_t range plus 1, so
  // twice that wraps to 2, and a check on the plain product would let it through. The case before
  // it wraps to the maximum less 1, which is still too large.
  const Case cases[] = {
      {640, 640, QOR4_OK},
      {409'600, 1, QOR4_OK},
      {1, 409'600, QOR4_OK},
      {641, 640, QOR4_ERR_TOO_LARGE},
      {409'601, 1, QOR4_ERR_TOO_LARGE},
      {1, 409'601, QOR4_ERR_TOO_LARGE},
      {std::numeric_limits<std::size_t>::max(), 2, QOR4_ERR_TOO_LARGE},  // a product that wraps
      {2, std::numeric_limits<std::size_t>::max() / 2 + 2, QOR4_ERR_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    qor4_measurement measured = empty_measurement();
    // A value no image of ones can give, so the check below can tell an untouched measurement from
    // a filled one.
    measured.mean = -1.0F;
    // For the widest case the cast turns the maximum size_t into a row stride of -1. The expected
    // code is still QOR4_ERR_TOO_LARGE.
    EXPECT_EQ(qor4_measure_pixels(ones.data(), c.width, c.height,
                                  static_cast<std::ptrdiff_t>(c.width), 1, &measured),
              c.code);
    EXPECT_EQ(measured.mean, c.code == QOR4_OK ? 1.0F : -1.0F);
  }
  // A stride of 0 would read one pixel for many.
  qor4_measurement measured = empty_measurement();
  EXPECT_EQ(qor4_measure_pixels(ones.data(), 2, 2, 2, 0, &measured), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_measure_pixels(ones.data(), 2, 2, 0, 1, &measured), QOR4_ERR_INVALID_ARGUMENT);
  // With a single row and a single column neither stride is ever stepped, so 0 is accepted for
  // both.
  EXPECT_EQ(qor4_measure_pixels(ones.data(), 1, 1, 0, 0, &measured), QOR4_OK);
  // With either side 0 there is nothing to read, so a null pointer and zero strides are valid and
  // the call succeeds.
  for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{0, 5}, {5, 0}, {0, 0}}) {
    measured = empty_measurement();
    ASSERT_EQ(qor4_measure_pixels(nullptr, width, height, 0, 0, &measured), QOR4_OK);
    EXPECT_TRUE(std::isnan(measured.quotient));
    EXPECT_TRUE(std::isnan(measured.mean));
    EXPECT_EQ(measured.pixel_sum, 0.0F);
    int accepted = -1;
    // The nines show that enrolling a measurement without a mean succeeds as a call, sets accepted
    // to 0 and leaves the caller's record alone.
    std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record = {9, 9, 9, 9};
    EXPECT_EQ(qor4_enroll(&measured, record.data(), &accepted), QOR4_OK);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(record, (std::array<std::uint8_t, QOR4_TEMPLATE_SIZE>{9, 9, 9, 9}));
  }
}

// A struct of a later version (longer) is filled as far as this version knows it, and the rest
// is left alone; one shorter than the first version is refused before anything is written.
TEST(Measurement, TheSizeFieldLetsTheStructGrowAndRefusesOneTooShort) {
  struct Longer {
    qor4_measurement known;
    std::array<std::uint8_t, 16> later;
  };
  const Bytes image = test::uniform_tiff(10, 10, 100);
  Longer longer{};
  // The size given is that of the whole outer struct, 16 bytes more than the library knows. The
  // known part comes first, so its address is also that of the longer struct.
  longer.known.size = sizeof longer;
  longer.later.fill(0x5A);
  ASSERT_EQ(qor4_measure_tiff(image.data(), image.size(), &longer.known), QOR4_OK);
  EXPECT_EQ(longer.known.mean, 100.0F);
  std::array<std::uint8_t, 16> untouched{};
  untouched.fill(0x5A);
  EXPECT_EQ(longer.later, untouched);

  // Size 0 is what a caller gets by zeroing the struct and forgetting the field; the last value is
  // a struct missing its final 12 bytes.
  for (const std::uint32_t size :
       {0U, 4U, static_cast<std::uint32_t>(sizeof(qor4_measurement) - 12)}) {
    SCOPED_TRACE(size);
    qor4_measurement short_one{};
    short_one.size = size;
    short_one.mean = 7.0F;
    EXPECT_EQ(qor4_measure_tiff(image.data(), image.size(), &short_one), QOR4_ERR_MEASUREMENT_SIZE);
    EXPECT_EQ(short_one.mean, 7.0F);
    // The other arguments are valid, with the file's first byte serving as a single pixel, so the
    // size is the only ground for refusal.
    EXPECT_EQ(qor4_measure_pixels(image.data(), 1, 1, 1, 1, &short_one), QOR4_ERR_MEASUREMENT_SIZE);
    std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record{};
    int accepted = 0;
    float score = 0.0F;
    // The calls that only read a measurement check its size as well, so a short struct is refused
    // there too.
    EXPECT_EQ(qor4_enroll(&short_one, record.data(), &accepted), QOR4_ERR_MEASUREMENT_SIZE);
    EXPECT_EQ(qor4_match(&short_one, record.data(), record.size(), &score, &accepted),
              QOR4_ERR_MEASUREMENT_SIZE);
  }
}

TEST(Arguments, NullPointersAndASmallBufferAreRefusedWithTheirCodes) {
  const Bytes image = test::uniform_tiff(10, 10, 100);
  qor4_measurement measured = empty_measurement();
  std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record{};
  int accepted = 0;
  float score = 0.0F;
  std::size_t width = 0;
  std::size_t height = 0;
  // A null pointer with a length is a caller's mistake, while null with length 0 is simply empty
  // input and gets the code for too little data. The template argument of qor4_match follows the
  // same rule further down.
  EXPECT_EQ(qor4_measure_tiff(nullptr, 10, &measured), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_measure_tiff(nullptr, 0, &measured), QOR4_ERR_INCOMPLETE);  // an empty file
  EXPECT_EQ(qor4_measure_tiff(image.data(), image.size(), nullptr), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_measure_pixels(nullptr, 2, 2, 2, 1, &measured), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_measure_pixels(image.data(), 2, 2, 2, 1, nullptr), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_enroll(nullptr, record.data(), &accepted), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_enroll(&measured, nullptr, &accepted), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_enroll(&measured, record.data(), nullptr), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_match(&measured, nullptr, 4, &score, &accepted), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_match(&measured, nullptr, 0, &score, &accepted), QOR4_ERR_TEMPLATE_TOO_SHORT);
  EXPECT_EQ(qor4_match(&measured, record.data(), 4, nullptr, &accepted), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_match(&measured, record.data(), 4, &score, nullptr), QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_format_score(1.0F, nullptr), QOR4_ERR_INVALID_ARGUMENT);
  // A capacity of 100 would be enough for this 10 x 10 image, so the refusal is due to the null
  // buffer. Null is accepted only together with capacity 0.
  EXPECT_EQ(qor4_read_tiff_pixels(image.data(), image.size(), nullptr, 100, &width, &height),
            QOR4_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(qor4_read_tiff_pixels(image.data(), image.size(), record.data(), 4, nullptr, &height),
            QOR4_ERR_INVALID_ARGUMENT);

  // One byte short: refused, nothing written, and the shape reported for the next call.
  Bytes pixels(99, 0x33);
  EXPECT_EQ(qor4_read_tiff_pixels(image.data(), image.size(), pixels.data(), pixels.size(), &width,
                                  &height),
            QOR4_ERR_CAPACITY_TOO_SMALL);
  EXPECT_EQ(width, 10U);
  EXPECT_EQ(height, 10U);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0x33; }));
  // A refused image reports no shape.
  width = 123;
  const Bytes refused = test::uniform_tiff(641, 640, 1);
  // This has the form of a shape query, but the image's own refusal comes before the capacity
  // code.
  EXPECT_EQ(qor4_read_tiff_pixels(refused.data(), refused.size(), nullptr, 0, &width, &height),
            QOR4_ERR_TOO_LARGE);
  EXPECT_EQ(width, 123U);
}

TEST(Codes, EachHasItsOwnWordsAndTheProgramsStatusForTheSameFailure) {
  struct Case {
    int code;
    int exit_status;
  };
  // Refused images map to 6 and a short template to 5. The codes for misuse of the interface or
  // lack of memory have no counterpart among the program statuses tested here and map to -1.
  const Case cases[] = {
      {QOR4_OK, 0},
      {QOR4_ERR_INCOMPLETE, 6},
      {QOR4_ERR_NOT_LITTLE_ENDIAN, 6},
      {QOR4_ERR_NOT_VERSION_42, 6},
      {QOR4_ERR_NOT_MAIN_IMAGE, 6},
      {QOR4_ERR_NOT_8_BITS, 6},
      {QOR4_ERR_COMPRESSED, 6},
      {QOR4_ERR_NOT_BLACK_IS_ZERO, 6},
      {QOR4_ERR_NOT_ONE_SAMPLE, 6},
      {QOR4_ERR_NOT_CONTIGUOUS_PLANES, 6},
      {QOR4_ERR_TOO_LARGE, 6},
      {QOR4_ERR_TEMPLATE_TOO_SHORT, 5},
      {QOR4_ERR_INVALID_ARGUMENT, -1},
      {QOR4_ERR_MEASUREMENT_SIZE, -1},
      {QOR4_ERR_CAPACITY_TOO_SMALL, -1},
      {QOR4_ERR_OUT_OF_MEMORY, -1},
  };
  std::set<std::string> words;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(qor4_exit_status(c.code), c.exit_status);
    const std::string message = qor4_strerror(c.code);
    EXPECT_NE(message, "unknown code");
    // insert reports false for words already in the set, so two codes sharing a message fail here.
    EXPECT_TRUE(words.insert(message).second) << message;
  }
  EXPECT_EQ(std::string(qor4_strerror(QOR4_ERR_TOO_LARGE)),
            "width x height exceeds the 409,600-pixel image store");
  // These numbers belong to no code. A new code that takes one of them has to leave this list and
  // join the cases above. As -1 is also the status of some known codes, only the message tells an
  // unknown code apart.
  for (const int unknown : {-1, 9, 10, 13, 19, 25, 1000, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(std::string(qor4_strerror(unknown)), "unknown code");
    EXPECT_EQ(qor4_exit_status(unknown), -1);
  }
}

TEST(ScoreText, IsTheLogsTextInTheHeadersBufferForEveryKindOfFloat) {
  // Besides signed zero and the extremes, several values lie close to a rounding tie at the sixth
  // decimal: 0.0000005, 0.0000015 and 0.9999995, where rounding up would carry through every
  // digit.
  const float values[] = {0.0F,
                          -0.0F,
                          1.0F,
                          0.8F,
                          0.5F,
                          0.0000005F,
                          0.0000015F,
                          0.9999995F,
                          1e-45F,
                          123456.789F,
                          -2.5F,
                          3e38F,
                          FLT_MAX,
                          -FLT_MAX,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (const float value : values) {
    SCOPED_TRACE(value);
    std::array<char, 64> expected{};
    // The format has a minimum width of 8: 0.8 fills it exactly as "0.800000", while an infinity
    // is padded on the left.
    ASSERT_GT(std::snprintf(expected.data(), expected.size(), "%8.6f", static_cast<double>(value)),
              0);
    EXPECT_EQ(score_text(value), expected.data());
  }
  // printf would write "-nan" for a NaN with its sign bit set; the log never does.
  EXPECT_EQ(score_text(std::numeric_limits<float>::quiet_NaN()), "     nan");
  EXPECT_EQ(score_text(-std::numeric_limits<float>::quiet_NaN()), "     nan");
  // The longest text of any float, with its NUL, is the buffer's size exactly.
  std::array<char, QOR4_SCORE_TEXT_MAX + 8> text{};
  // The array is 8 characters longer than the documented buffer and filled with a mark, so a write
  // past the end shows up.
  text.fill('#');
  ASSERT_EQ(qor4_format_score(-FLT_MAX, text.data()), QOR4_OK);
  // -FLT_MAX takes a sign, 39 digits, the point and 6 decimals, which is 47 characters, or 48 with
  // the NUL.
  EXPECT_EQ(std::strlen(text.data()) + 1, std::size_t{QOR4_SCORE_TEXT_MAX});
  EXPECT_EQ(text[QOR4_SCORE_TEXT_MAX], '#');
}

TEST(Version, TheLibraryIsTheVersionOfItsHeaderAndOfTheProject) {
  // The function reports the version of the library linked in and the macro that of the header
  // compiled against, so a mismatched pair fails here.
  EXPECT_EQ(qor4_version(), QOR4_VERSION_NUMBER);
  EXPECT_EQ(std::string(QOR4_VERSION_STRING), QOR4_PROJECT_VERSION);
  // The string is rebuilt from its parts, so parts of 1, 2 and 3 require "1.2.3"; the macros must
  // be changed together.
  EXPECT_EQ(std::to_string(QOR4_VERSION_MAJOR) + "." + std::to_string(QOR4_VERSION_MINOR) + "." +
                std::to_string(QOR4_VERSION_PATCH),
            QOR4_VERSION_STRING);
}

// Calls on many threads at once, each over its own images, give what one call gives alone; the
// ThreadSanitizer build runs this test to find any state the calls share.
TEST(Threads, ConcurrentCallsGiveEachImageItsOwnResult) {
  const std::vector<NamedImage> images = random_images(12);
  // The expected measurement and the unpacked pixels of one image, computed before any thread
  // starts and only read afterwards.
  struct Alone {
    qor4_measurement measurement;
    Bytes pixels;
  };
  std::vector<Alone> alone;
  for (const NamedImage& image : images) {
    Alone a{empty_measurement(), {}};
    EXPECT_EQ(qor4_measure_tiff(image.bytes.data(), image.bytes.size(), &a.measurement), QOR4_OK);
    a.pixels.resize(std::size_t{a.measurement.width} * a.measurement.height);
    std::size_t width = 0;
    std::size_t height = 0;
    EXPECT_EQ(qor4_read_tiff_pixels(image.bytes.data(), image.bytes.size(), a.pixels.data(),
                                    a.pixels.size(), &width, &height),
              QOR4_OK);
    alone.push_back(a);
  }
  constexpr int kThreads = 6;
  // Each thread counts in its own element, so no lock is needed, and the elements are read only
  // after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. Everything else is captured by reference
    // and has to outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 3 * images.size(); ++round) {
        // Starting points lie 5 images apart: with 12 images the six threads begin at 0, 5, 10, 3,
        // 8 and 1. Each then steps through the whole list three times.
        const std::size_t i = (round + static_cast<std::size_t>(t) * 5) % images.size();
        qor4_measurement from_file = empty_measurement();
        qor4_measurement from_pixels = empty_measurement();
        const Alone& a = alone[i];
        qor4_measure_tiff(images[i].bytes.data(), images[i].bytes.size(), &from_file);
        qor4_measure_pixels(a.pixels.data(), a.measurement.width, a.measurement.height,
                            static_cast<std::ptrdiff_t>(a.measurement.width), 1, &from_pixels);
        // Both routes, from the file and from the pixels, must agree with the result computed
        // alone.
        for (const qor4_measurement& m : {from_file, from_pixels}) {
          if (!same_bits(m, a.measurement)) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    // Every thread must be joined before the counts are compared; destroying a thread that is
    // still joinable would also end the process.
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace qor4
