// The two programs end to end, as a caller runs them: exit status, standard output, the log's
// bytes and the template's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/template_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::enroll_program;
using test::match_program;
using test::read_bytes;
using test::read_text;
using test::run_program;
using test::RunResult;
using test::template_file_bytes;

// Runs the two built programs as child processes against files in a temporary directory.
// GoogleTest builds a new fixture object for each test, so logs, templates and images do not carry
// over from one test to the next; within a test the log and the files stay until the test removes
// or overwrites them.
class Programs : public ::testing::Test {
 protected:
  // The member dir_ is already constructed when this body runs, so config() can be used here. The
  // empty file is enough for the programs to get past their configuration check, which leaves
  // status 2 to the tests that pass another path.
  Programs() { test::write_text(config(), ""); }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string dir_path() const { return dir_.path().string(); }
  std::string config() const { return file("qor4.conf"); }
  std::string log() const { return file("results.log"); }
  // The placeholder makes a run that wrote no log fail a comparison with readable text, and keeps
  // a missing log distinct from an empty one.
  std::string log_text() const { return fs::exists(log()) ? read_text(log()) : "<no log>"; }

  std::string image(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    test::write_bytes(file(name), bytes);
    return file(name);
  }
  // The file name is built from the value and the size, for example u21_300x300.tif, so different
  // images in one test never overwrite each other and a repeated call just rewrites the same file.
  std::string uniform(std::uint32_t width, std::uint32_t height, std::uint8_t value) const {
    return image("u" + std::to_string(value) + "_" + std::to_string(width) + "x" +
                     std::to_string(height) + ".tif",
                 test::uniform_tiff(width, height, value));
  }
  // Puts arbitrary bytes where a template is expected, so matching can be tested without enrolling
  // first and with records of a wrong length or an unusual value.
  std::string stored_template(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const {
    test::write_bytes(file(name), bytes);
    return file(name);
  }

  // Passes the fixture's own configuration and log. Tests that need another path for either call
  // run_program directly.
  RunResult enroll(const std::string& image_path, const std::string& template_path) const {
    return run_program(enroll_program(), {image_path, template_path, config(), log()});
  }
  RunResult match(const std::string& image_path, const std::string& template_path) const {
    return run_program(match_program(), {image_path, template_path, config(), log()});
  }

 private:
  test::TempDir dir_;
};

TEST_F(Programs, AWrongArgumentCountPrintsTheUsageAndTouchesNothing) {
  struct Case {
    std::string program;
    std::string name;
  };
  const Case programs[] = {{enroll_program(), "enroll_qor4"}, {match_program(), "match_qor4"}};
  // Argument lists of 0, 3 and 5 entries, so both neighbours of the accepted count of 4 are
  // covered. None of the named files except the configuration exists: status 1, rather than that
  // of a missing image, shows that the count is checked before anything is opened.
  const std::vector<std::vector<std::string>> argument_lists = {
      {},
      {file("a.tif"), file("t"), config()},
      {file("a.tif"), file("t"), config(), log(), file("extra")},
  };
  for (const Case& p : programs) {
    for (const auto& arguments : argument_lists) {
      SCOPED_TRACE(p.name + " with " + std::to_string(arguments.size()) + " arguments");
      const RunResult result = run_program(p.program, arguments);
      EXPECT_EQ(result.exit_code, 1);
      // The usage text holds a fixed program name, not the path the program was started by, which
      // is why the cases carry the name separately.
      EXPECT_EQ(result.output, "\nSyntax error.\nUse: " + p.name +
                                   " <imagefile> <templatefile> <configfile> <outputfile>\n");
      EXPECT_FALSE(fs::exists(log()));
      EXPECT_FALSE(fs::exists(file("t")));
    }
  }
}

TEST_F(Programs, EnrolmentWritesTheMeanAndAppendsItsLine) {
  const std::string image_path = uniform(300, 300, 100);
  const RunResult result = enroll(image_path, file("t100"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  // The record is the mean as a single-precision number, low byte first: 100.0 is 0x42C80000,
  // stored as 00 00 C8 42. The bytes are spelled out here, so this check does not depend on
  // template_file_bytes.
  EXPECT_EQ(read_bytes(file("t100")), (std::vector<std::uint8_t>{0x00, 0x00, 0xC8, 0x42}));
  EXPECT_EQ(log_text(), image_path + " " + file("t100") + " OK\n");
}

TEST_F(Programs, EnrolmentOutcomesAndTemplates) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t value;
    std::string outcome;
    float mean;  // the template written on OK
  };
  // The failing means 0, 21 and 252 are all multiples of 21, and 20 and 22 stand on either side of
  // one. The large images show the single-precision sum: 640 x 640 pixels of 255 add up to
  // 104,791,800, and divided by 409,600 that gives 255.83935546875, more than any pixel. For 57
  // the sum is 23,231,940, which gives about 56.7186 instead of 57. A more exact sum would break
  // these rows.
  const Case cases[] = {
      {300, 300, 20, "OK", 20.0F},
      {300, 300, 21, "FAIL", 0},
      {300, 300, 22, "OK", 22.0F},
      {300, 300, 38, "OK", 38.0F},
      {640, 640, 255, "OK", 255.83935546875F},
      {388, 374, 255, "OK", 255.5465850830078F},
      {640, 640, 57, "OK", 56.718605041503906F},
      {100, 100, 252, "FAIL", 0},
      {100, 100, 0, "FAIL", 0},
      {1, 1, 1, "OK", 1.0F},
  };
  // The log is not removed between cases, so the one comparison at the end also proves that the
  // runs append in order and that a failed enrolment still gets its line.
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const std::string image_path = uniform(c.width, c.height, c.value);
    // Value and width together are unique among the cases. Otherwise a template left by an earlier
    // OK would make the check that a FAIL writes none go wrong.
    const std::string template_path =
        file("t" + std::to_string(c.value) + "_" + std::to_string(c.width));
    EXPECT_EQ(enroll(image_path, template_path).exit_code, 0);
    expected_log += image_path + " " + template_path + " " + c.outcome + "\n";
    if (c.outcome == "OK") {
      EXPECT_EQ(read_bytes(template_path), template_file_bytes(c.mean));
    } else {
      EXPECT_FALSE(fs::exists(template_path));
    }
  }
  EXPECT_EQ(log_text(), expected_log);
}

TEST_F(Programs, AFailedEnrolmentLeavesAnEarlierTemplateAsItWas) {
  // Five bytes, which is no valid record length, so the old content cannot be mistaken for a newly
  // written template. The later successful enrolment must leave exactly the four bytes of 22.0.
  const std::string template_path = stored_template("kept", {1, 2, 3, 4, 5});
  EXPECT_EQ(enroll(uniform(300, 300, 21), template_path).exit_code, 0);
  EXPECT_EQ(read_bytes(template_path), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(enroll(uniform(300, 300, 22), template_path).exit_code, 0);
  EXPECT_EQ(read_bytes(template_path), template_file_bytes(22.0F));
}

TEST_F(Programs, MatchingLines) {
  struct Case {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t value;
    std::vector<std::uint8_t> template_record;
    std::string tail;
  };
  // Builds a record from raw bits, low byte first as in a template file: 0x7FC00000 becomes 00 00
  // C0 7F. Going through the bits keeps the sign of a NaN, which the test needs for its negative
  // case.
  const auto nan_bits = [](std::uint32_t bits) {
    return std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  };
  // The score is 1 - |quotient - template| / 255: 151 against 100 gives 1 - 51 / 255 = 0.8. It is
  // not clamped, so 1 against 511 gives 1 - 510 / 255 = -1. At 388 x 374 the sum passes 2^24,
  // where adding 151 is a tie that rounds to 152; the quotient rises to about 151.234 and the
  // score drops to 0.799081. Both infinities give -inf because the difference is taken without its
  // sign. Scores are padded to eight characters, hence the extra spaces before nan and -inf.
  const Case cases[] = {
      {"51 apart", 300, 300, 151, template_file_bytes(100.0F), "OK 0.800000"},
      {"51 apart, sum rounded past 2^24", 388, 374, 151, template_file_bytes(100.0F),
       "OK 0.799081"},
      {"own template", 300, 300, 100, template_file_bytes(100.0F), "OK 1.000000"},
      {"19 fails whatever the template", 300, 300, 19, template_file_bytes(19.0F), "FAIL 0.000000"},
      {"57 fails small", 300, 300, 57, template_file_bytes(57.0F), "FAIL 0.000000"},
      {"57 passes at 640 x 640", 640, 640, 57, template_file_bytes(56.718605041503906F),
       "OK 1.000000"},
      {"255 apart", 100, 100, 255, template_file_bytes(0.0F), "OK 0.000000"},
      {"template above 255", 100, 100, 1, template_file_bytes(511.0F), "OK -1.000000"},
      {"template longer than 4 bytes",
       300,
       300,
       151,
       {0x00, 0x00, 0xC8, 0x42, 0xFF, 0xFF},
       "OK 0.800000"},
      {"NaN template", 300, 300, 100, nan_bits(0x7FC00000), "OK      nan"},
      {"negative NaN template", 300, 300, 100, nan_bits(0xFFC00000), "OK      nan"},
      {"infinite template", 300, 300, 100, nan_bits(0x7F800000), "OK     -inf"},
      {"minus infinite template", 300, 300, 100, nan_bits(0xFF800000), "OK     -inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting without a log means the comparison below covers just this case's line. Removing a
    // file that does not exist is not an error.
    fs::remove(log());
    const std::string image_path = uniform(c.width, c.height, c.value);
    const std::string template_path = stored_template("t", c.template_record);
    const RunResult result = match(image_path, template_path);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(log_text(), image_path + " " + template_path + " " + c.tail + "\n");
  }
}

TEST_F(Programs, EnrolThenMatchCycles) {
  struct Case {
    std::uint8_t value;
    std::string enrolment;
    std::string matching;
  };
  // The programs accept different images: 38 enrols but does not match even against its own
  // template. For 255 the mean lies above 255, yet the score is still 1.000000, because both
  // programs get the same sum from the same image.
  const Case cases[] = {
      {100, "OK", "OK 1.000000"},
      {38, "OK", "FAIL 0.000000"},
      {150, "OK", "OK 1.000000"},
      {255, "OK", "OK 1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(log());
    const std::string image_path = uniform(640, 640, c.value);
    const std::string template_path = file("cycle" + std::to_string(c.value));
    EXPECT_EQ(enroll(image_path, template_path).exit_code, 0);
    EXPECT_EQ(match(image_path, template_path).exit_code, 0);
    EXPECT_EQ(log_text(), image_path + " " + template_path + " " + c.enrolment + "\n" + image_path +
                              " " + template_path + " " + c.matching + "\n");
  }
}

TEST_F(Programs, TheTwoAcceptanceTestsSeeDifferentWholeParts) {
  // 639 x 641: quotient 149.99999511..., mean 150.0 exactly.
  std::vector<std::uint8_t> pixels(std::size_t{639} * 641, 0);
  // 401,599 pixels of 148, 7,949 of 252 and one of 48 leave 50 zeros and sum to 61,439,848, just 2
  // short of 150 x 409,599. All values are multiples of 4, the spacing of single-precision numbers
  // between 2^25 and 2^26, so the sum stays exact in this order. The quotient is 4.88e-6 below
  // 150, less than half the spacing of 2^-16 there, so the stored mean rounds up to 150.0.
  auto at = std::fill_n(pixels.begin(), 401'599, std::uint8_t{148});
  at = std::fill_n(at, 7'949, std::uint8_t{252});
  *at = 48;
  const std::string image_path =
      image("just_below_150.tif", test::grayscale_tiff(639, 641, pixels));
  EXPECT_EQ(enroll(image_path, file("t150")).exit_code, 0);
  EXPECT_EQ(read_bytes(file("t150")), template_file_bytes(150.0F));
  EXPECT_EQ(match(image_path, file("t150")).exit_code, 0);
  // Matching compares the quotient, not the mean, with the template: 1 - 4.88e-6 / 255.
  EXPECT_EQ(log_text(), image_path + " " + file("t150") + " OK\n" + image_path + " " +
                            file("t150") + " OK 1.000000\n");
}

TEST_F(Programs, AnImageWithoutRowsFailsInBothPrograms) {
  test::TiffBuilder tiff;
  // The directory holds only tags 256 (ImageWidth) and 273 (StripOffsets), without 257
  // (ImageLength). Such an image is not refused with status 6: it counts as an ordinary FAIL, with
  // status 0 and a line in the log.
  tiff.directory(std::vector<test::Entry>{{256, test::kShort, 1, 5}, {273, test::kLong, 1, 8}});
  const std::string image_path = image("no_rows.tif", tiff.bytes());
  const std::string template_path = stored_template("t", template_file_bytes(5.0F));
  EXPECT_EQ(enroll(image_path, file("never")).exit_code, 0);
  EXPECT_EQ(match(image_path, template_path).exit_code, 0);
  EXPECT_FALSE(fs::exists(file("never")));
  EXPECT_EQ(log_text(), image_path + " " + file("never") + " FAIL\n" + image_path + " " +
                            template_path + " FAIL 0.000000\n");
}

TEST_F(Programs, TheLogKeepsEarlierLines) {
  test::write_text(log(), "earlier line\n");
  const std::string image_path = uniform(300, 300, 100);
  EXPECT_EQ(enroll(image_path, file("t")).exit_code, 0);
  EXPECT_EQ(log_text(), "earlier line\n" + image_path + " " + file("t") + " OK\n");
}

// Failures: each ends the run with the status of the step that failed and appends nothing.
TEST_F(Programs, FailuresEndWithTheirStepsStatusAndNoLine) {
  const std::string good_image = uniform(300, 300, 100);
  const std::string good_template = stored_template("good", template_file_bytes(100.0F));
  // A big-endian TIFF header whose directory offset, 8, is also the length of the file, so the
  // directory would start where the bytes end.
  const std::string bad_image = image("bad.tif", {'M', 'M', 0, 42, 0, 0, 0, 8});
  const std::string missing = file("missing");
  const std::string folder = dir_path();
  struct Case {
    std::string name;
    bool enrolment;
    std::string image_path;
    std::string template_path;
    std::string config_path;
    std::string log_path;
    int exit_code;
  };
  const std::string conf = config();
  const std::string out = log();
  const std::string no_folder = file("no/such/folder");
  // The statuses are 2 for opening the configuration, 4 for opening the image, 6 for refusing its
  // content, 5 for reading the template, 7 for writing it and 3 for opening the log. Rows with
  // several bad paths fix the order: configuration first, then the whole image, then the template.
  // A folder or device as image gives 6 and not 4 because it can be opened and only its content is
  // no image.
  const Case cases[] = {
      {"missing configuration", true, good_image, file("t1"), missing, out, 2},
      {"missing configuration before a missing image", false, missing, missing, missing, out, 2},
      {"empty configuration path", true, good_image, file("t1"), "", out, 2},
      {"missing image", true, missing, file("t1"), conf, out, 4},
      {"empty image path", false, "", good_template, conf, out, 4},
      {"image refused", true, bad_image, file("t1"), conf, out, 6},
      {"folder as image", true, folder, file("t1"), conf, out, 6},
      {"/dev/null as image", false, "/dev/null", good_template, conf, out, 6},
      {"/dev/zero as image", true, "/dev/zero", file("t1"), conf, out, 6},
      {"template folder missing", true, good_image, no_folder, conf, out, 7},
      {"folder as template to write", true, good_image, folder, conf, out, 7},
      {"empty template path to write", true, good_image, "", conf, out, 7},
      {"template missing", false, good_image, missing, conf, out, 5},
      {"empty template path to read", false, good_image, "", conf, out, 5},
      {"/dev/null as template", false, good_image, "/dev/null", conf, out, 5},
      {"missing image before missing template", false, missing, missing, conf, out, 4},
      {"refused image before missing template", false, bad_image, missing, conf, out, 6},
      {"log folder missing", true, good_image, file("t1"), conf, no_folder, 3},
      {"folder as log", false, good_image, good_template, conf, folder, 3},
      {"empty log path", false, good_image, good_template, conf, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    const RunResult result =
        run_program(c.enrolment ? enroll_program() : match_program(),
                    {c.image_path, c.template_path, c.config_path, c.log_path});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Programs, OutcomesThatNeverOpenTheTemplateOrPassTheChecks) {
  // A failed enrolment never opens the template, so an unwritable one does not matter.
  const std::string failing = uniform(300, 300, 21);
  const std::string unwritable = file("no/such/folder");
  EXPECT_EQ(enroll(failing, unwritable).exit_code, 0);
  EXPECT_EQ(log_text(), failing + " " + unwritable + " FAIL\n");
  // The configuration is only opened for reading, never read: an empty file, bytes that are no
  // configuration at all, and a folder (which opens for reading) all pass the check.
  test::write_text(file("empty.conf"), "");
  test::write_bytes(file("bytes.conf"), std::vector<std::uint8_t>{0xFF, 0x00, '=', '\n', 0x80});
  const std::string image_path = uniform(300, 300, 100);
  for (const std::string& configuration : {file("empty.conf"), file("bytes.conf"), dir_path()}) {
    SCOPED_TRACE(configuration);
    // Log and template are both removed, so each configuration has to produce them anew; leftovers
    // from the previous one would hide a run that wrote nothing.
    fs::remove(log());
    fs::remove(file("t"));
    EXPECT_EQ(
        run_program(enroll_program(), {image_path, file("t"), configuration, log()}).exit_code, 0);
    EXPECT_EQ(read_bytes(file("t")), template_file_bytes(100.0F));
    EXPECT_EQ(run_program(match_program(), {image_path, file("t"), configuration, log()}).exit_code,
              0);
    EXPECT_EQ(log_text(), image_path + " " + file("t") + " OK\n" + image_path + " " + file("t") +
                              " OK 1.000000\n");
  }
  // /dev/zero reads as the template 0.0.
  fs::remove(log());
  // Against a template of 0.0 a pixel value of 51 scores 1 - 51 / 255 = 0.8, a result that cannot
  // be confused with a perfect match or with the 0.000000 of a FAIL.
  const std::string probe = uniform(100, 100, 51);
  EXPECT_EQ(match(probe, "/dev/zero").exit_code, 0);
  EXPECT_EQ(log_text(), probe + " /dev/zero OK 0.800000\n");
}

TEST_F(Programs, ATemplateIsWrittenWholeOverAnyOldFile) {
  // An old file longer than a record is cut to the record; a device has no length to cut.
  const std::string template_path = stored_template("long", std::vector<std::uint8_t>(4096, 7));
  EXPECT_EQ(enroll(uniform(300, 300, 100), template_path).exit_code, 0);
  EXPECT_EQ(read_bytes(template_path), template_file_bytes(100.0F));
  EXPECT_EQ(enroll(uniform(300, 300, 100), "/dev/null").exit_code, 0);
  // The first enrolment has already written a line to the same log, so this looks for the end of
  // the second line instead of comparing the whole text.
  EXPECT_NE(log_text().find(" /dev/null OK\n"), std::string::npos) << log_text();
}

TEST_F(Programs, ATemplateShorterThan4BytesCannotBeMatched) {
  // Three bytes is the longest record that is still too short. The image itself is accepted, so
  // status 5 comes from the template, and the log must not have been created by then.
  for (const std::size_t length : {0U, 1U, 3U}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> record(length, 0x42);
    EXPECT_EQ(match(uniform(300, 300, 100), stored_template("short", record)).exit_code, 5);
    EXPECT_FALSE(fs::exists(log()));
  }
}

TEST_F(Programs, TheTemplateIsWrittenBeforeTheLogIsOpened) {
  // A folder cannot be opened as a log, so the run ends with status 3, yet the template is already
  // complete. A caller that sees this status therefore cannot assume that the template is
  // unchanged.
  const RunResult result =
      run_program(enroll_program(), {uniform(300, 300, 100), file("t"), config(), dir_path()});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(read_bytes(file("t")), template_file_bytes(100.0F));
}

TEST_F(Programs, PathsLongerThan255CharactersAreUsedAndPrintedWhole) {
  // Path lengths are built from parts of 200 and about 150 characters because Linux file systems
  // usually limit a single name to 255 bytes; only the joined path goes beyond that.
  const std::string folder = file(std::string(200, 'd'));
  fs::create_directory(folder);
  const std::string image_path = folder + "/" + std::string(150, 'i') + ".tif";
  const std::string template_path = folder + "/" + std::string(150, 't');
  test::write_bytes(image_path, test::uniform_tiff(300, 300, 100));
  EXPECT_EQ(enroll(image_path, template_path).exit_code, 0);
  EXPECT_EQ(match(image_path, template_path).exit_code, 0);
  EXPECT_EQ(log_text(), image_path + " " + template_path + " OK\n" + image_path + " " +
                            template_path + " OK 1.000000\n");
}

TEST_F(Programs, FullDisksAreFailuresNotSuccesses) {
  const std::string image_path = uniform(300, 300, 100);
  const std::string template_path = stored_template("t", template_file_bytes(100.0F));
  // Opening /dev/full succeeds and writing to it fails for lack of space. Small output may sit in
  // a buffer until it is flushed or closed, so a program that ignored errors at that point would
  // report success here.
  EXPECT_EQ(enroll(image_path, "/dev/full").exit_code, 7);
  for (const std::string& program : {enroll_program(), match_program()}) {
    SCOPED_TRACE(program);
    // Status 8 means the log was opened but its line could not be written, unlike 3, where opening
    // failed. The enrolment run rewrites the template with the same 100.0, so the match run after
    // it still finds a valid record.
    EXPECT_EQ(run_program(program, {image_path, template_path, config(), "/dev/full"}).exit_code,
              8);
  }
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace qor4
