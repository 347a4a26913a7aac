// The fast pixel sum against its definition, the plain single-precision loop, on every kernel this
// build and CPU can run; and the facts about single-precision addition the fast sum is built on.
//
// QOR4_LONG_TESTS=1 in the environment raises the random images per kernel from a few thousand to
// 100,000 (a few minutes in all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "shared/gray_level.h"
#include "shared/image_store.h"
#include "shared/pixel_sum.h"
#include "tests/support/split_mix.h"

namespace qor4 {
namespace {

constexpr std::size_t kFullImage = kImageStoreBytes;

std::vector<SumKernel> available_kernels() {
  std::vector<SumKernel> kernels;
  for (const SumKernel kernel : {SumKernel::portable, SumKernel::sse2, SumKernel::avx2}) {
    if (sum_kernel_available(kernel)) {
      kernels.push_back(kernel);
    }
  }
  return kernels;
}

using test::Random;

std::uint8_t byte(std::uint32_t value) {
  return static_cast<std::uint8_t>(value);
}

}  // namespace

void PrintTo(SumKernel kernel, std::ostream* out) {
  *out << sum_kernel_name(kernel);
}

namespace {

class PixelSum : public ::testing::TestWithParam<SumKernel> {
 protected:
  // Compares the kernel with the definition; `what` says which image failed.
  static void expect_same_as_plain(const std::vector<std::uint8_t>& pixels,
                                   const std::string& what) {
    const float expected = pixel_sum_plain(pixels);
    const float actual = pixel_sum_with(GetParam(), pixels);
    EXPECT_EQ(actual, expected) << what << " (" << pixels.size() << " pixels)";
  }
};

TEST_P(PixelSum, EveryUniformValueAtSeveralSizes) {
  // Sizes around one block, a block boundary, and images that end in each rounding range.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 127, 4'097, 65'536, 131'073, 300'000, kFullImage};
  for (const std::size_t size : sizes) {
    for (std::uint32_t value = 0; value <= 255; ++value) {
      expect_same_as_plain(std::vector<std::uint8_t>(size, byte(value)),
                           "uniform " + std::to_string(value));
    }
  }
}

TEST_P(PixelSum, SumsLongerThanAnyImageStopGrowingWhereTheSpacingPassesTwiceThePixel) {
  // 17 million pixels take the sum past 2^32, where no pixel changes it any more.
  for (const std::uint32_t value : {255U, 254U, 129U, 128U, 127U}) {
    expect_same_as_plain(std::vector<std::uint8_t>(17'000'000, byte(value)),
                         "long uniform " + std::to_string(value));
  }
}

TEST_P(PixelSum, KnownSumsOfTheWholeStore) {
  EXPECT_EQ(pixel_sum_with(GetParam(), std::vector<std::uint8_t>(kFullImage, 255)), 104'791'800.0F);
  EXPECT_EQ(pixel_sum_with(GetParam(), std::vector<std::uint8_t>(kFullImage, 57)), 23'231'940.0F);
}

// An image whose plain sum s before pixel `at` and that pixel p give s + p = target + overshoot,
// then random pixels. `full` reaches there with leading zeros and then 255s (whole blocks of the
// largest sum); otherwise with pixels around 200 steered one by one.
struct Steered {
  std::vector<std::uint8_t> pixels;
  std::size_t at = 0;
};

Steered steered_image(std::uint64_t target, int overshoot, std::size_t offset_in_block, bool full,
                      std::uint64_t seed) {
  const auto goal = static_cast<std::int64_t>(target) + overshoot;
  Steered image;
  image.pixels.assign(kFullImage, 0);
  float sum = 0.0F;
  std::size_t at = 0;
  if (full) {
    // Where 255s alone would cross, then leading zeros to move that pixel to the chosen offset.
    std::size_t crossing = 0;
    for (float probe = 0.0F; static_cast<std::int64_t>(probe) + 255 < goal; ++crossing) {
      probe = probe + 255.0F;
    }
    at = (crossing / 64 + 1) * 64 + offset_in_block;
    for (std::size_t i = at - crossing; i < at; ++i) {
      image.pixels[i] = 255;
      sum = sum + 255.0F;
    }
  } else {
    at = static_cast<std::size_t>(target / 200 / 64 * 64) + offset_in_block;
    const auto prefix_goal = static_cast<double>(goal - 128);
    for (std::size_t i = 0; i < at; ++i) {
      const double ideal = (prefix_goal - static_cast<double>(sum)) / static_cast<double>(at - i);
      const auto value = static_cast<std::uint32_t>(std::clamp(std::lround(ideal), 0L, 255L));
      image.pixels[i] = byte(value);
      sum = sum + static_cast<float>(value);
    }
  }
  image.pixels[at] = byte(static_cast<std::uint32_t>(goal - static_cast<std::int64_t>(sum)));
  Random random(seed);
  for (std::size_t i = at + 1; i < image.pixels.size(); ++i) {
    image.pixels[i] = byte(random.between(0, 255));
  }
  image.at = at;
  return image;
}

TEST_P(PixelSum, SumsSteeredOntoEachRangeBoundaryAndJustPastIt) {
  std::uint64_t seed = 1;
  for (const int power : {24, 25, 26}) {
    const std::uint64_t target = std::uint64_t{1} << power;
    for (const bool full : {false, true}) {
      for (const std::size_t offset : {0U, 1U, 31U, 32U, 62U, 63U}) {
        for (const int overshoot : {-3, -2, -1, 0, 1, 2, 3, 4, 5}) {
          const Steered image = steered_image(target, overshoot, offset, full, ++seed);
          const std::string what = "2^" + std::to_string(power) + (overshoot < 0 ? "" : "+") +
                                   std::to_string(overshoot) + " at pixel " +
                                   std::to_string(image.at) + (full ? " after 255s" : "");
          // The image really does what it says: s + p is the goal at that pixel.
          const float before =
              pixel_sum_plain(std::span<const std::uint8_t>(image.pixels).first(image.at));
          ASSERT_EQ(static_cast<std::int64_t>(before) + image.pixels[image.at],
                    static_cast<std::int64_t>(target) + overshoot)
              << what;
          expect_same_as_plain(image.pixels, what);
          // Also ending right at the crossing pixel and just after it.
          for (const std::size_t end : {image.at + 1, image.at + 2}) {
            expect_same_as_plain(
                std::vector<std::uint8_t>(image.pixels.begin(),
                                          image.pixels.begin() + static_cast<std::ptrdiff_t>(end)),
                what + ", cut after it");
          }
        }
      }
    }
  }
}

TEST_P(PixelSum, TieHeavyImagesInEachRoundingRange) {
  // 255s take the sum into the range of spacing u; then mostly values with p mod u == u/2, whose
  // rounding depends on the sum so far.
  Random random(7);
  for (const int shift : {1, 2, 3}) {
    const std::uint32_t unit = 1U << shift;
    const std::size_t lead = ((std::size_t{1} << (23 + shift)) + 254) / 255;
    struct Pattern {
      const char* name;
      std::uint32_t non_tie_one_in;  // 0: ties only
      std::uint32_t highest_quotient;
    };
    const Pattern patterns[] = {
        {"ties only", 0, 255 / unit},        {"ties of 0 or 1 units", 0, 1},
        {"one non-tie in 7", 7, 255 / unit}, {"one non-tie in 64", 64, 255 / unit},
        {"one non-tie in 2", 2, 3},
    };
    for (const Pattern& pattern : patterns) {
      for (int repeat = 0; repeat < 8; ++repeat) {
        std::vector<std::uint8_t> pixels(kFullImage);
        const std::size_t start = lead + random.between(0, 200);
        std::fill_n(pixels.begin(), start, std::uint8_t{255});
        for (std::size_t i = start; i < pixels.size(); ++i) {
          const bool tie =
              pattern.non_tie_one_in == 0 || random.between(1, pattern.non_tie_one_in) != 1;
          const std::uint32_t value =
              tie ? random.between(0, pattern.highest_quotient) * unit + unit / 2
                  : random.between(0, 255);
          pixels[i] = byte(std::min(value, 255U));
        }
        expect_same_as_plain(pixels, "u = " + std::to_string(unit) + ", " + pattern.name);
      }
    }
  }
}

std::size_t random_image_count() {
  const char* long_tests = std::getenv("QOR4_LONG_TESTS");
  return long_tests != nullptr && std::string(long_tests) == "1" ? 100'000 : 3'000;
}

// One random image: its size and a value distribution chosen at random too.
std::vector<std::uint8_t> random_image(Random& random, std::string& kind) {
  const std::size_t size = random.between(0, 1) == 0
                               ? kFullImage
                               : random.between(0, static_cast<std::uint32_t>(kFullImage));
  std::vector<std::uint8_t> pixels(size);
  const std::uint32_t low = random.between(0, 255);
  const std::uint32_t high = random.between(low, 255);
  switch (random.between(0, 5)) {
    case 0:
      kind = "uniform in [" + std::to_string(low) + ", " + std::to_string(high) + "]";
      for (auto& pixel : pixels) {
        pixel = byte(random.between(low, high));
      }
      break;
    case 1: {
      kind = "two values " + std::to_string(low) + " and " + std::to_string(high);
      const std::uint32_t one_in = random.between(2, 50);
      for (auto& pixel : pixels) {
        pixel = byte(random.between(1, one_in) == 1 ? high : low);
      }
      break;
    }
    case 2: {
      kind = "runs";
      std::size_t i = 0;
      while (i < pixels.size()) {
        const std::size_t run = std::min<std::size_t>(random.between(1, 3000), pixels.size() - i);
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(i), run,
                    byte(random.between(low, high)));
        i += run;
      }
      break;
    }
    case 3:
      kind = "gradient";
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] =
            byte(low + static_cast<std::uint32_t>(i * (high - low + 1) / (pixels.size() + 1)));
      }
      break;
    case 4: {
      kind = "sum of four (bell-shaped)";
      for (auto& pixel : pixels) {
        const std::uint64_t bits = random.next();
        const std::uint64_t four =
            (bits & 0xFF) + ((bits >> 8) & 0xFF) + ((bits >> 16) & 0xFF) + ((bits >> 24) & 0xFF);
        pixel = static_cast<std::uint8_t>(four / 4);
      }
      break;
    }
    default:
      kind = "uniform bytes";
      for (std::size_t i = 0; i < pixels.size(); i += 8) {
        const std::uint64_t bits = random.next();
        for (std::size_t j = 0; j < 8 && i + j < pixels.size(); ++j) {
          pixels[i + j] = byte(static_cast<std::uint32_t>(bits >> (8 * j)));
        }
      }
      break;
  }
  return pixels;
}

TEST_P(PixelSum, RandomImagesOfVariedDistributions) {
  Random random(20'241'222);
  const std::size_t count = random_image_count();
  std::size_t failures = 0;
  for (std::size_t image = 0; image < count && failures < 10; ++image) {
    std::string kind;
    const std::vector<std::uint8_t> pixels = random_image(random, kind);
    const float expected = pixel_sum_plain(pixels);
    const float actual = pixel_sum_with(GetParam(), pixels);
    if (actual != expected) {
      ++failures;
      ADD_FAILURE() << "image " << image << ", " << kind << ", " << pixels.size()
                    << " pixels: " << actual << " instead of " << expected;
    }
  }
}

TEST_P(PixelSum, TheChosenKernelIsAvailableAndGivesTheSameSums) {
  EXPECT_TRUE(sum_kernel_available(best_sum_kernel()));
  Random random(3);
  for (int image = 0; image < 20; ++image) {
    std::string kind;
    const std::vector<std::uint8_t> pixels = random_image(random, kind);
    EXPECT_EQ(pixel_sum(pixels), pixel_sum_with(GetParam(), pixels)) << kind;
  }
}

TEST_P(PixelSum, ASumContinuedFromAnyPointIsTheSumOfTheWhole) {
  Random random(20'260'104);
  for (int image = 0; image < 40; ++image) {
    std::string kind;
    const std::vector<std::uint8_t> pixels = random_image(random, kind);
    const float whole = pixel_sum_plain(pixels);
    // Cut anywhere, and into many short runs (a strided image is summed a run at a time).
    const auto cut = static_cast<std::size_t>(random.next() % (pixels.size() + 1));
    const std::span<const std::uint8_t> all(pixels);
    const float first = pixel_sum_with(GetParam(), all.first(cut));
    EXPECT_EQ(pixel_sum_continued_with(GetParam(), first, all.subspan(cut)), whole)
        << kind << ", cut at " << cut << " of " << pixels.size();
    const std::size_t run = 1 + random.next() % 700;
    float runs = 0.0F;
    for (std::size_t at = 0; at < pixels.size(); at += run) {
      runs = pixel_sum_continued_with(GetParam(), runs,
                                      all.subspan(at, std::min(run, pixels.size() - at)));
    }
    EXPECT_EQ(runs, whole) << kind << ", runs of " << run << " of " << pixels.size();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, PixelSum, ::testing::ValuesIn(available_kernels()),
                         [](const ::testing::TestParamInfo<SumKernel>& kernel) {
                           return std::string(sum_kernel_name(kernel.param));
                         });

// The CPU's feature flags as the operating system reports them in /proc/cpuinfo: a route of its
// own, apart from the C library's table and the compiler's CPUID check the kernels are chosen by.
std::set<std::string> cpu_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) == 0 && line.find(':') != std::string::npos) {
      std::istringstream words(line.substr(line.find(':') + 1));
      for (std::string flag; words >> flag;) {
        flags.insert(flag);
      }
      break;
    }
  }
  return flags;
}

// A kernel offered on a CPU without its instructions would end the programs with SIGILL; one not
// offered where it could run would leave them slower.
TEST(SumKernels, TheVectorKernelsAreOfferedExactlyWhereTheCpuHasTheirInstructions) {
  EXPECT_TRUE(sum_kernel_available(SumKernel::portable));
  // Under an emulator (a cross build's tests) /proc/cpuinfo describes the host, not this build's
  // CPU; there only the portable kernel exists.
#if !defined(__x86_64__) && !defined(__i386__)
  EXPECT_FALSE(sum_kernel_available(SumKernel::sse2));
  EXPECT_FALSE(sum_kernel_available(SumKernel::avx2));
  return;
#endif
  const std::set<std::string> flags = cpu_flags();
  if (flags.empty()) {
    GTEST_SKIP() << "/proc/cpuinfo lists no flags";
  }
  EXPECT_EQ(sum_kernel_available(SumKernel::sse2), flags.contains("sse2"));
  EXPECT_EQ(sum_kernel_available(SumKernel::avx2),
            flags.contains("avx2") && flags.contains("pclmulqdq"));
}

// The facts the fast sum rests on, checked on this build's single-precision addition.

float add(float sum, std::uint32_t pixel) {
  return sum + static_cast<float>(pixel);
}

// s + p rounded to a multiple of u, ties to a multiple of 2u: what the fast sum assumes.
std::uint64_t rounded_to_spacing(std::uint64_t exact, std::uint64_t unit) {
  const std::uint64_t down = exact / unit * unit;
  const std::uint64_t rest = exact - down;
  if (rest * 2 < unit || (rest * 2 == unit && (down / unit) % 2 == 0)) {
    return down;
  }
  return down + unit;
}

TEST(SumArithmetic, ThePlainSumIsAWholeNumberThatNeverDecreasesAndStaysBelow2To27) {
  Random random(11);
  for (int image = 0; image < 50; ++image) {
    std::string kind;
    const std::vector<std::uint8_t> pixels = random_image(random, kind);
    float sum = 0.0F;
    for (const std::uint8_t pixel : pixels) {
      const float next = add(sum, pixel);
      ASSERT_GE(next, sum) << kind;
      ASSERT_EQ(next, std::floor(next)) << kind;
      sum = next;
    }
  }
  // The largest image of the largest pixels stays below 2^27.
  EXPECT_LT(pixel_sum_plain(std::vector<std::uint8_t>(kFullImage, 255)), 134'217'728.0F);
}

TEST(SumArithmetic, BelowTwoTo24EveryAdditionIsExact) {
  Random random(12);
  std::vector<std::uint64_t> sums;
  for (std::uint64_t s = 0; s < 300; ++s) {
    sums.push_back(s);
    sums.push_back((std::uint64_t{1} << 24) - s);
  }
  for (int i = 0; i < 3000; ++i) {
    sums.push_back(random.between(0, 1U << 24));
  }
  for (const std::uint64_t s : sums) {
    for (std::uint32_t p = 0; p <= 255 && s + p <= (std::uint64_t{1} << 24); ++p) {
      ASSERT_EQ(static_cast<std::uint64_t>(add(static_cast<float>(s), p)), s + p)
          << s << " + " << p;
    }
  }
}

TEST(SumArithmetic, AboveItSumsRoundToTheSpacingWithTiesToAnEvenMultiple) {
  Random random(13);
  for (const int shift : {1, 2, 3}) {
    const std::uint64_t unit = std::uint64_t{1} << shift;
    const std::uint64_t range_start = std::uint64_t{1} << (23 + shift);
    const std::uint64_t range_end = range_start * 2;
    std::vector<std::uint64_t> sums;
    for (std::uint64_t step = 0; step < 300; ++step) {
      sums.push_back(range_start + step * unit);
      sums.push_back(range_end - 256 - step * unit);
    }
    for (int i = 0; i < 3000; ++i) {
      sums.push_back(
          random.between(0, static_cast<std::uint32_t>((range_end - range_start - 256) / unit)) *
              unit +
          range_start);
    }
    for (const std::uint64_t s : sums) {
      ASSERT_EQ(static_cast<std::uint64_t>(static_cast<float>(s)), s) << "a float in this range";
      for (std::uint32_t p = 0; p <= 255; ++p) {
        const auto result = static_cast<std::uint64_t>(add(static_cast<float>(s), p));
        ASSERT_EQ(result, rounded_to_spacing(s + p, unit)) << s << " + " << p;
        // Only p mod u decides, except at a tie; a tie always leaves s/u even.
        if (p % unit * 2 == unit) {
          ASSERT_EQ(result / unit % 2, 0U) << s << " + " << p;
        } else {
          const std::uint64_t increment = p / unit * unit + (p % unit * 2 > unit ? unit : 0);
          ASSERT_EQ(result, s + increment) << s << " + " << p;
        }
      }
    }
  }
}

TEST(SumArithmetic, AtATieTheParityOfTheSumDecides) {
  // The same tie added to an even and to an odd multiple of u: with floor(p/u) odd both land on
  // the same even multiple; with it even they land two units apart.
  for (const int shift : {1, 2, 3}) {
    const std::uint64_t unit = std::uint64_t{1} << shift;
    const std::uint64_t even = (std::uint64_t{1} << (23 + shift)) + 2 * unit * 1000;
    struct Case {
      std::uint64_t quotient;
      std::uint64_t from_even;  // units added to the even sum
      std::uint64_t from_odd;   // units added to the sum one unit above it
    };
    for (const Case& c : {Case{3, 4, 3}, Case{2, 2, 3}, Case{0, 0, 1}}) {
      const auto tie = static_cast<std::uint32_t>(c.quotient * unit + unit / 2);
      EXPECT_EQ(static_cast<std::uint64_t>(add(static_cast<float>(even), tie)),
                even + c.from_even * unit);
      EXPECT_EQ(static_cast<std::uint64_t>(add(static_cast<float>(even + unit), tie)),
                even + unit + c.from_odd * unit);
    }
  }
}

}  // namespace
}  // namespace qor4
