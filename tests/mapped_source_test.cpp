// Reading the image through a mapping gives exactly the statuses, pixels and gray level that
// reading it with read(2) gives, maps only what can be mapped, and turns a file that shrinks
// under the mapping (while the reader or the sum runs) into a read failure instead of a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/byte_source.h"
#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/image_store.h"
#include "shared/mapped_source.h"
#include "shared/status.h"
#include "shared/tiff_reader.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Closes the descriptor when the test is done with it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Descriptor open_file(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY));
}

Bytes gradient(std::size_t count) {
  Bytes pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 640);
  }
  return pixels;
}

// A 640 x 640 image whose directory comes first and whose pixels fill the pages after it.
Bytes large_image_pixels_last() {
  return test::grayscale_tiff(640, 640, gradient(std::size_t{640} * 640));
}

struct Case {
  std::string name;
  Bytes file;
};

std::vector<Case> reader_cases() {
  std::vector<Case> cases;
  const Bytes small = test::grayscale_tiff(5, 3, gradient(15));
  cases.push_back({"a small image", small});
  cases.push_back({"a 640 x 640 image, pixels after the directory", large_image_pixels_last()});
  cases.push_back(
      {"a 640 x 640 image, pixels first", test::pixels_first_tiff(640, 640, gradient(409'600))});
  for (const std::size_t cut : {1U, 7U, 8U, 9U, 20U}) {
    cases.push_back({"the small image cut to " + std::to_string(cut) + " bytes",
                     Bytes(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  Bytes short_pixels = large_image_pixels_last();
  short_pixels.pop_back();
  cases.push_back({"the last pixel missing", short_pixels});
  {
    test::TiffBuilder tiff;  // pixels said to start past the end of the file
    tiff.directory(test::grayscale_entries(4, 4, 60'000));
    cases.push_back({"pixels past the end", tiff.bytes()});
  }
  {
    test::TiffBuilder tiff;  // a directory position of 2^31 and above fails the seek
    tiff.directory(test::grayscale_entries(2, 2, 8));
    tiff.patch_u32(4, 0x8000'0000U);
    cases.push_back({"a directory at 2^31", tiff.bytes()});
  }
  {
    test::TiffBuilder tiff;  // a multi-strip mark whose offset array lies past the end
    auto entries = test::grayscale_entries(4, 4, 50'000);
    entries.push_back({278, test::kShort, 1, 2});
    tiff.directory(entries);
    cases.push_back({"an offset array past the end", tiff.bytes()});
  }
  {
    Bytes big_endian = small;
    big_endian[0] = 'M';
    big_endian[1] = 'M';
    cases.push_back({"big-endian", big_endian});
  }
  return cases;
}

TEST(MappedSource, GivesTheStatusPixelsAndLevelThatReadingGives) {
  test::TempDir dir;
  for (const Case& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image.tif");
    test::write_bytes(path, c.file);

    const auto reading = std::make_unique<ImageWorkspace>();
    const ImageStore* const by_reading = &reading->store;
    const Descriptor read_fd = open_file(path);
    FileSource file_source(read_fd.get());
    const ReaderStatus read_status = load_tiff(file_source, reading->reader, reading->store);

    const auto mapping_work = std::make_unique<ImageWorkspace>();
    const ImageStore* const by_mapping = &mapping_work->store;
    const Descriptor map_fd = open_file(path);
    FileMapping mapping;
    ASSERT_TRUE(map_regular_file(map_fd.get(), mapping));
    const std::optional<Measurement> mapped =
        measure_from_mapping(map_fd.get(), mapping, *mapping_work);
    ASSERT_TRUE(mapped.has_value());
    const GrayLevel mapped_level = mapped->level;

    EXPECT_EQ(mapped->status, read_status);
    EXPECT_EQ(by_mapping->width, by_reading->width);
    EXPECT_EQ(by_mapping->height, by_reading->height);
    if (read_status == ReaderStatus::ok) {
      EXPECT_EQ(Bytes(by_mapping->pixels.begin(), by_mapping->pixels.end()),
                Bytes(by_reading->pixels.begin(), by_reading->pixels.end()));
      // The rows are read in place, not copied into the store.
      const std::uint8_t* const rows = by_mapping->pixels.data();
      EXPECT_TRUE(by_mapping->pixels.empty() ||
                  (rows >= mapping.bytes &&
                   rows + by_mapping->pixels.size() <= mapping.bytes + mapping.size));
      const GrayLevel read_level = compute_gray_level(*by_reading);
      EXPECT_EQ(mapped_level.pixel_sum, read_level.pixel_sum);
      EXPECT_EQ(mapped_level.mean, read_level.mean);
    }
    unmap_file(mapping);

    // The same through the one call the programs make, which lets go of the mapping again.
    const std::optional<Measurement> measured = measure_mapped(map_fd.get(), *mapping_work);
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(measured->status, read_status);
    EXPECT_TRUE(by_mapping->pixels.empty());
    if (read_status == ReaderStatus::ok) {
      EXPECT_EQ(measured->level.pixel_sum, mapped_level.pixel_sum);
    }
  }
}

TEST(MappedSource, OnlyNonEmptyRegularFilesAreMapped) {
  test::TempDir dir;
  test::write_bytes(dir.file("empty.tif"), Bytes{});
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const Descriptor pipe_read(pipe_ends[0]);
  const Descriptor pipe_write(pipe_ends[1]);
  ASSERT_EQ(::write(pipe_write.get(), "II*\0", 4), 4);

  struct Input {
    const char* name;
    int fd;
  };
  const Descriptor folder = open_file(dir.path().string());
  const Descriptor empty = open_file(dir.file("empty.tif"));
  const Descriptor null_device = open_file("/dev/null");
  const Descriptor zero_device = open_file("/dev/zero");
  for (const Input& input :
       {Input{"a folder", folder.get()}, Input{"an empty file", empty.get()},
        Input{"/dev/null", null_device.get()}, Input{"/dev/zero", zero_device.get()},
        Input{"a pipe", pipe_read.get()}}) {
    SCOPED_TRACE(input.name);
    ASSERT_GE(input.fd, 0);
    FileMapping mapping;
    EXPECT_FALSE(map_regular_file(input.fd, mapping));
    const auto workspace = std::make_unique<ImageWorkspace>();
    EXPECT_FALSE(measure_mapped(input.fd, *workspace).has_value());
  }
}

// Maps the file, then cuts it to `keep` bytes before the reader and the sum run.
ReaderStatus status_after_cutting(const std::string& path, off_t keep) {
  const Descriptor fd = open_file(path);
  FileMapping mapping;
  EXPECT_TRUE(map_regular_file(fd.get(), mapping));
  EXPECT_EQ(::truncate(path.c_str(), keep), 0);
  const auto workspace = std::make_unique<ImageWorkspace>();
  const std::optional<Measurement> measured = measure_from_mapping(fd.get(), mapping, *workspace);
  EXPECT_TRUE(measured.has_value());
  unmap_file(mapping);
  return measured ? measured->status : ReaderStatus::ok;
}

TEST(MappedSource, AFileCutShortUnderTheMappingIsAReadFailure) {
  test::TempDir dir;
  const std::string path = dir.file("shrinking.tif");
  const auto whole = static_cast<off_t>(large_image_pixels_last().size());
  struct Cut {
    const char* name;
    off_t keep;
  };
  // The directory is in the first page, the pixels fill the next hundred and a bit.
  for (const Cut& cut : {Cut{"to its first page (a bus error in the sum)", 4096},
                         Cut{"to nothing (a bus error in the header)", 0},
                         Cut{"to 100 pages (a bus error in its last page)", 409'600},
                         Cut{"by one byte (zeros at the end of its last page)", whole - 1}}) {
    SCOPED_TRACE(cut.name);
    const Bytes file = large_image_pixels_last();
    ASSERT_GT(file.size(), static_cast<std::size_t>(cut.keep));
    test::write_bytes(path, file);
    EXPECT_EQ(status_after_cutting(path, cut.keep), ReaderStatus::incomplete);
  }
  // A file left whole still loads after the bus errors.
  test::write_bytes(path, large_image_pixels_last());
  EXPECT_EQ(status_after_cutting(path, whole), ReaderStatus::ok);
}

// Touches the first byte of the second page of a two-page file after cutting the file to one
// page, outside any guarded read: a bus error.
void touch_a_page_the_file_lost(const std::string& path) {
  test::write_bytes(path, Bytes(8192, 1));
  const Descriptor fd = open_file(path);
  FileMapping mapping;
  if (!map_regular_file(fd.get(), mapping) || ::truncate(path.c_str(), 4096) != 0) {
    std::_Exit(3);
  }
  const volatile std::uint8_t* const lost = mapping.bytes + 4096;
  static_cast<void>(*lost);
}

// Measures an image through a mapping that the file is cut under, which installs the guard and
// uses it; exits with 4 when that is not the read failure it must be.
void measure_a_cut_file(const std::string& path) {
  if (status_after_cutting(path, 4096) != ReaderStatus::incomplete) {
    std::_Exit(4);
  }
}

void exit_from_own_handler(int /*signal*/) {
  std::_Exit(42);
}

// With `before` as SIGBUS's action: a guarded read of a file cut under its mapping (which
// installs the guard and uses it), then a bus error outside any guarded read.
[[noreturn]] void bus_error_after_a_guarded_read(void (*before)(int), const std::string& image,
                                                 const std::string& other) {
  static_cast<void>(std::signal(SIGBUS, before));
  test::write_bytes(image, large_image_pixels_last());
  measure_a_cut_file(image);
  touch_a_page_the_file_lost(other);
  std::_Exit(0);
}

// The guard stays installed once used, but only for guarded reads: any other bus error gets the
// action the process had set for SIGBUS, the default (killed by the signal) or its own handler,
// here in a fresh process each (the guard is installed once per process).
TEST(MappedSourceDeathTest, ABusErrorOutsideAGuardedReadGetsTheProcesssOwnSigbusAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const std::string image = dir.file("cut.tif");
  const std::string other = dir.file("other.bin");
  EXPECT_EXIT(bus_error_after_a_guarded_read(SIG_DFL, image, other),
              testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(bus_error_after_a_guarded_read(exit_from_own_handler, image, other),
              testing::ExitedWithCode(42), "");
}

// A folder, an empty file, character devices and a FIFO: each ends 6 (the image cannot be read)
// and leaves no template.
TEST(MappedSource, ProgramsRefuseWhatIsNotARegularImageFileWith6AndNoTemplate) {
  test::TempDir dir;
  test::write_text(dir.file("config"), "");
  test::write_bytes(dir.file("empty.tif"), Bytes{});
  const std::string fifo = dir.file("fifo.tif");
  // The program may close the FIFO before the writer is done; that must not end this test.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& image : {dir.path().string(), dir.file("empty.tif"),
                                   std::string("/dev/null"), std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(image);
    // A writer for the FIFO: a whole valid image, which still cannot be read without seeking.
    std::thread writer;
    if (image == fifo) {
      writer = std::thread([&fifo] {
        const Bytes tiff = test::grayscale_tiff(2, 2, Bytes(4, 9));
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
          static_cast<void>(::write(fd, tiff.data(), tiff.size()));
          ::close(fd);
        }
      });
    }
    const test::RunResult result = test::run_program(
        test::enroll_program(), {image, dir.file("template"), dir.file("config"), dir.file("log")});
    if (writer.joinable()) {
      writer.join();
    }
    EXPECT_EQ(result.exit_code, 6);
    EXPECT_FALSE(std::filesystem::exists(dir.file("template")));
  }
}

}  // namespace
}  // namespace qor4
