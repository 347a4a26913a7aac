// libqor4's calls through the shared library, on a full image (640 x 640 random pixels): the
// caller's pixels in every layout, the TIFF bytes, the rules and the score's text, and the
// programs' own measurement of the same pixels (compute_gray_level, linked in statically) beside
// them, so that the cost of the interface itself is measured in the same run. The pixel call also
// runs on 1 and 4 threads over distinct images.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor4.h"
#include "shared/gray_level.h"
#include "shared/image_store.h"
#include "tiff_writer/tiff_writer.h"

namespace {

constexpr std::size_t kSide = 640;

std::vector<std::uint8_t> random_pixels(std::uint64_t seed, std::size_t count) {
  std::vector<std::uint8_t> pixels(count);
  std::uint64_t state = seed;
  for (std::uint8_t& pixel : pixels) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    pixel = static_cast<std::uint8_t>(state >> 56);
  }
  return pixels;
}

const std::vector<std::uint8_t>& image_pixels() {
  static const std::vector<std::uint8_t> pixels = random_pixels(42, kSide * kSide);
  return pixels;
}

qor4_measurement new_measurement() {
  qor4_measurement measurement{};
  measurement.size = sizeof measurement;
  return measurement;
}

void report_pixels(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSide * kSide));
}

// The programs' measurement of pixels the reader keeps: what the interface adds is beyond this.
void programs_gray_level(benchmark::State& state) {
  static qor4::ImageStore store;
  store.width = kSide;
  store.height = kSide;
  store.pixels = image_pixels();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(qor4::compute_gray_level(store));
  }
  report_pixels(state);
}

// qor4_measure_pixels on pixels laid out with the given strides (in units of the row's length
// and of a pixel); every layout holds the same 640 x 640 image.
void measure_pixels(benchmark::State& state, std::ptrdiff_t column_stride, bool transposed) {
  const std::vector<std::uint8_t>& pixels = image_pixels();
  std::vector<std::uint8_t> memory(pixels.size() * static_cast<std::size_t>(column_stride));
  const auto side = static_cast<std::ptrdiff_t>(kSide);
  const std::ptrdiff_t row_stride = transposed ? column_stride : side * column_stride;
  const std::ptrdiff_t pixel_stride = transposed ? side * column_stride : column_stride;
  for (std::ptrdiff_t y = 0; y < side; ++y) {
    for (std::ptrdiff_t x = 0; x < side; ++x) {
      memory[static_cast<std::size_t>(y * row_stride + x * pixel_stride)] =
          pixels[static_cast<std::size_t>(y * side + x)];
    }
  }
  qor4_measurement measurement = new_measurement();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(
        qor4_measure_pixels(memory.data(), kSide, kSide, row_stride, pixel_stride, &measurement));
    benchmark::DoNotOptimize(measurement);
  }
  report_pixels(state);
}

// One distinct image per thread (4 at most), so that the threads share no pixels.
void measure_pixels_threads(benchmark::State& state) {
  static const std::array<std::vector<std::uint8_t>, 4> images = {
      random_pixels(1, kSide * kSide), random_pixels(2, kSide * kSide),
      random_pixels(3, kSide * kSide), random_pixels(4, kSide * kSide)};
  const std::vector<std::uint8_t>& pixels =
      images.at(static_cast<std::size_t>(state.thread_index()));
  qor4_measurement measurement = new_measurement();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(
        qor4_measure_pixels(pixels.data(), kSide, kSide, kSide, 1, &measurement));
    benchmark::DoNotOptimize(measurement);
  }
  report_pixels(state);
}

const std::vector<std::uint8_t>& tiff_bytes() {
  static const std::vector<std::uint8_t> bytes =
      qor4::tiff::grayscale_tiff(kSide, kSide, image_pixels());
  return bytes;
}

void measure_tiff(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = tiff_bytes();
  qor4_measurement measurement = new_measurement();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(qor4_measure_tiff(bytes.data(), bytes.size(), &measurement));
    benchmark::DoNotOptimize(measurement);
  }
  report_pixels(state);
}

void read_tiff_pixels(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = tiff_bytes();
  std::vector<std::uint8_t> pixels(kSide * kSide);
  std::size_t width = 0;
  std::size_t height = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(qor4_read_tiff_pixels(bytes.data(), bytes.size(), pixels.data(),
                                                   pixels.size(), &width, &height));
    benchmark::ClobberMemory();
  }
  report_pixels(state);
}

qor4_measurement measured_image() {
  qor4_measurement measurement = new_measurement();
  qor4_measure_pixels(image_pixels().data(), kSide, kSide, kSide, 1, &measurement);
  return measurement;
}

void enroll(benchmark::State& state) {
  const qor4_measurement measurement = measured_image();
  std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record{};
  int accepted = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(qor4_enroll(&measurement, record.data(), &accepted));
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}

void match(benchmark::State& state) {
  const qor4_measurement measurement = measured_image();
  const std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> record = {0x00, 0x00, 0xC8, 0x42};
  float score = 0.0F;
  int accepted = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(
        qor4_match(&measurement, record.data(), record.size(), &score, &accepted));
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(state.iterations());
}

void format_score(benchmark::State& state) {
  std::array<char, QOR4_SCORE_TEXT_MAX> text{};
  float score = 0.890717F;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(score);
    benchmark::DoNotOptimize(qor4_format_score(score, text.data()));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(programs_gray_level)->Name("programs' gray level, 640x640");
BENCHMARK_CAPTURE(measure_pixels, contiguous, 1, false)
    ->Name("qor4_measure_pixels, 640x640, rows back to back");
BENCHMARK_CAPTURE(measure_pixels, every_second_byte, 2, false)
    ->Name("qor4_measure_pixels, 640x640, every second byte");
BENCHMARK_CAPTURE(measure_pixels, column_major, 1, true)
    ->Name("qor4_measure_pixels, 640x640, column after column");
BENCHMARK(measure_pixels_threads)
    ->Name("qor4_measure_pixels, 640x640, per thread")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(measure_tiff)->Name("qor4_measure_tiff, 640x640");
BENCHMARK(read_tiff_pixels)->Name("qor4_read_tiff_pixels, 640x640");
BENCHMARK(enroll)->Name("qor4_enroll");
BENCHMARK(match)->Name("qor4_match");
BENCHMARK(format_score)->Name("qor4_format_score");

BENCHMARK_MAIN();
