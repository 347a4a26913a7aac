// Many threads measuring at once, each in its own workspace, as a long-lived caller does: every
// image gets exactly the result it gets alone in a fresh process, whether it is read through a
// mapping or with read(2), refused, or cut short under its mapping (a bus error on that thread
// only). The ThreadSanitizer build of this test finds any state the threads still share.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/byte_source.h"
#include "shared/image_measure.h"
#include "shared/mapped_source.h"
#include "shared/status.h"
#include "tests/support/files.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Image {
  std::string path;
  Measurement alone;  // measured before any thread starts, in a workspace of its own
};

// Images of different sizes, contents and directories, some refused, each in its own file.
std::vector<Bytes> image_files() {
  std::vector<Bytes> files;
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::uint32_t width = 40 + 53 * i;
    const std::uint32_t height = 640 - 41 * i;
    files.push_back(test::grayscale_tiff(
        width, height, test::ramp(std::size_t{width} * height, static_cast<std::uint8_t>(i * 17))));
  }
  files.push_back(test::uniform_tiff(640, 640, 255));  // past 2^24: a rounded sum
  files.push_back(test::uniform_tiff(300, 300, 19));
  Bytes big_endian = test::uniform_tiff(30, 30, 7);
  big_endian[0] = 'M';
  big_endian[1] = 'M';
  files.push_back(big_endian);
  Bytes short_rows = test::grayscale_tiff(64, 64, test::ramp(std::size_t{64} * 64));
  short_rows.resize(short_rows.size() - 4096);
  files.push_back(short_rows);
  // A first image with a multi-strip mark, then one without: the mark must not carry over.
  test::TiffBuilder multi_strip;
  const std::uint32_t pixels = multi_strip.append(test::ramp(16));
  const std::uint32_t offsets = multi_strip.append_u32(pixels);
  auto entries = test::grayscale_entries(4, 4, offsets);
  entries.push_back({278, test::kShort, 1, 2});
  multi_strip.directory(entries);
  files.push_back(multi_strip.bytes());
  return files;
}

Measurement measured_alone(const std::string& path) {
  const auto workspace = std::make_unique<ImageWorkspace>();
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  const Measurement measured = measure_image_file(fd, *workspace);
  ::close(fd);
  return measured;
}

bool same(const Measurement& a, const Measurement& b) {
  return a.status == b.status &&
         std::bit_cast<std::uint32_t>(a.level.pixel_sum) ==
             std::bit_cast<std::uint32_t>(b.level.pixel_sum) &&
         std::bit_cast<std::uint64_t>(a.level.quotient) ==
             std::bit_cast<std::uint64_t>(b.level.quotient) &&
         std::bit_cast<std::uint32_t>(a.level.mean) == std::bit_cast<std::uint32_t>(b.level.mean);
}

// One thread's work: every image many times, alternately through a mapping and with read(2), and
// between them a copy of a large image that is cut under its mapping. Returns the number of
// results that differ from the image's result alone.
int measure_everything(const std::vector<Image>& images, const std::string& own_folder,
                       const Bytes& large_image, int rounds) {
  const auto workspace = std::make_unique<ImageWorkspace>();
  int wrong = 0;
  const std::string cut_path = own_folder + "/cut.tif";
  for (int round = 0; round < rounds; ++round) {
    for (const Image& image : images) {
      const int fd = ::open(image.path.c_str(), O_RDONLY);
      if (fd < 0) {
        ++wrong;
        continue;
      }
      Measurement measured;
      if ((round % 2) == 0) {
        measured = measure_image_file(fd, *workspace);
      } else {
        FileSource source(fd);
        measured = measure_tiff(source, *workspace);
      }
      ::close(fd);
      wrong += same(measured, image.alone) ? 0 : 1;

      test::write_bytes(cut_path, large_image);
      const int cut_fd = ::open(cut_path.c_str(), O_RDONLY);
      FileMapping mapping;
      if (cut_fd < 0 || !map_regular_file(cut_fd, mapping) ||
          ::truncate(cut_path.c_str(), 4096) != 0) {
        ++wrong;
      } else {
        const std::optional<Measurement> cut = measure_from_mapping(cut_fd, mapping, *workspace);
        wrong += cut && cut->status == ReaderStatus::incomplete ? 0 : 1;
        unmap_file(mapping);
      }
      if (cut_fd >= 0) {
        ::close(cut_fd);
      }
    }
  }
  return wrong;
}

TEST(ConcurrentMeasurement, EachThreadGetsEachImagesOwnResult) {
  test::TempDir dir;
  std::vector<Image> images;
  int index = 0;
  for (const Bytes& file : image_files()) {
    Image image;
    image.path = dir.file("image-" + std::to_string(index++) + ".tif");
    test::write_bytes(image.path, file);
    image.alone = measured_alone(image.path);
    images.push_back(image);
  }
  // The cases cover acceptance and refusals both.
  EXPECT_EQ(images.front().alone.status, ReaderStatus::ok);
  EXPECT_EQ(images[14].alone.status, ReaderStatus::not_little_endian);
  EXPECT_EQ(images[15].alone.status, ReaderStatus::incomplete);

  const Bytes large_image = test::grayscale_tiff(640, 640, test::ramp(409'600));
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<int> wrong(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    const std::string folder = dir.file("thread-" + std::to_string(t));
    std::filesystem::create_directory(folder);
    threads.emplace_back([&, t, folder] {
      // Each thread starts at another image, so that different images are read at once.
      std::vector<Image> order(images.begin() + t, images.end());
      order.insert(order.end(), images.begin(), images.begin() + t);
      wrong[static_cast<std::size_t>(t)] = measure_everything(order, folder, large_image, kRounds);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace qor4
