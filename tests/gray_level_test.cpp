// The mean gray level, the two acceptance tests and the similarity score, on the exact numbers
// the single- and double-precision steps must give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "enroll/enrolment.h"
#include "match/matching.h"
#include "shared/gray_level.h"

namespace qor4 {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in qor4 itself: that lookup
// does not reach into the unnamed namespace below.
void PrintTo(Outcome outcome, std::ostream* out) {
  *out << outcome_text(outcome);
}

namespace {

// `pixels` is a view into the same store's `buffer`, so the store is handed on by pointer; a
// copied store would still view the first one's buffer. The caller keeps width x height within the
// buffer, as nothing here checks it. A zero side gives an empty view.
std::unique_ptr<ImageStore> uniform_store(std::int32_t width, std::int32_t height,
                                          std::uint8_t value) {
  auto store = std::make_unique<ImageStore>();
  store->width = width;
  store->height = height;
  // Both sides are widened before the multiplication, so the product is not formed in 32 bits.
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::fill_n(store->buffer.begin(), count, value);
  store->pixels = std::span(store->buffer).first(count);
  return store;
}

// 639 x 641 pixels: 401,599 of 148, 7,949 of 252, one of 48 and 50 of 0, in store order.
std::unique_ptr<ImageStore> just_below_150_store() {
  // The counts add up to 409,599 pixels and the values to 59,436,652 + 2,003,148 + 48 =
  // 61,439,848, two short of 150 x 409,599. All values are multiples of 4, the step between floats
  // from 2^25 to 2^26, so no addition on the way is rounded.
  auto store = std::make_unique<ImageStore>();
  store->width = 639;
  store->height = 641;
  auto* at = store->buffer.begin();
  at = std::fill_n(at, 401'599, std::uint8_t{148});
  at = std::fill_n(at, 7'949, std::uint8_t{252});
  *at++ = 48;
  // The zeros leave the sum alone but still count in the divisor.
  std::fill_n(at, 50, std::uint8_t{0});
  store->pixels = std::span(store->buffer).first(std::size_t{639} * 641);
  return store;
}

TEST(GrayLevel, UniformImagesGiveTheRoundedSumsOfSinglePrecision) {
  struct Case {
    std::uint8_t value;
    std::int32_t width;
    std::int32_t height;
    float pixel_sum;
    double quotient;
    float mean;
  };
  // Sums below 2^24 are exact, as at 300 x 300. Beyond it odd values get rounded: 57 goes in as
  // 56, which pulls the 640 x 640 mean down to 56.72, while 255 goes in as 256 once the sum passes
  // 2^25, which pushes the mean above 255.
  const Case cases[] = {
      {100, 300, 300, 9'000'000.0F, 100.0, 100.0F},
      {255, 640, 640, 104'791'800.0F, 255.83935546875, 255.83935546875F},
      {255, 388, 374, 37'082'876.0F, 255.54658470698496, 255.5465850830078F},
      {57, 640, 640, 23'231'940.0F, 56.718603515625, 56.718605041503906F},
      {57, 300, 300, 5'130'000.0F, 57.0, 57.0F},
      {0, 640, 640, 0.0F, 0.0, 0.0F},
      {1, 1, 1, 1.0F, 1.0, 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const GrayLevel level = compute_gray_level(*uniform_store(c.width, c.height, c.value));
    EXPECT_EQ(level.pixel_sum, c.pixel_sum);
    EXPECT_EQ(level.quotient, c.quotient);
    EXPECT_EQ(level.mean, c.mean);
  }
}

TEST(GrayLevel, AQuotientJustBelowAWholeNumberRoundsUpToItInSinglePrecision) {
  const GrayLevel level = compute_gray_level(*just_below_150_store());
  EXPECT_EQ(level.pixel_sum, 61'439'848.0F);
  EXPECT_EQ(level.quotient, 149.9999951171756);
  // Floats just below 150 are 2^-16 (about 0.0000153) apart. The quotient is only 0.0000049 short,
  // less than half a step, so the nearest float is 150 itself.
  EXPECT_EQ(level.mean, 150.0F);
  EXPECT_EQ(whole_part(level.quotient), 149);
  EXPECT_EQ(whole_part(static_cast<double>(level.mean)), 150);
}

// Zero divided by zero is NaN, whose whole part is taken as 0. As 0 is a multiple of both 21 and
// 19, both programs reject an empty image.
TEST(GrayLevel, AnImageWithoutPixelsHasNoMeanAndWholePartZero) {
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{7, 0}, std::pair{0, 7}}) {
    const GrayLevel level = compute_gray_level(*uniform_store(width, height, 9));
    EXPECT_EQ(level.pixel_sum, 0.0F);
    EXPECT_TRUE(std::isnan(level.quotient));
    EXPECT_TRUE(std::isnan(level.mean));
    EXPECT_EQ(whole_part(level.quotient), 0);
    EXPECT_EQ(enrolment_outcome(level), Outcome::fail);
    EXPECT_EQ(matching_outcome(level), Outcome::fail);
  }
}

TEST(GrayLevel, PlainSumRoundsEveryAdditionToSinglePrecision) {
  // At 2^24 adding 1 is lost, adding 3 rounds to 4 (ties to even): the integer sum would differ.
  std::vector<std::uint8_t> pixels(65'793, 255);  // 65,793 x 255 = 16,777,215
  pixels.push_back(1);                            // 2^24 exactly
  pixels.push_back(1);                            // lost
  pixels.push_back(3);                            // 2^24 + 4
  EXPECT_EQ(pixel_sum_plain(pixels), 16'777'220.0F);
}

TEST(GrayLevel, WholePartTruncatesTowardZero) {
  EXPECT_EQ(whole_part(0.0), 0);
  EXPECT_EQ(whole_part(20.999999), 20);
  EXPECT_EQ(whole_part(21.0), 21);
  EXPECT_EQ(whole_part(255.83935546875), 255);
  EXPECT_EQ(whole_part(-0.5), 0);
  EXPECT_EQ(whole_part(std::numeric_limits<double>::quiet_NaN()), 0);
}

// The loop counts in an int because a std::uint8_t would wrap from 255 to 0 and never end. Only 0
// fails both tests: the next common multiple of 21 and 19 is 399.
TEST(Acceptance, EnrolmentRejectsMultiplesOf21AndMatchingMultiplesOf19) {
  // At 100 x 100 every sum stays below 2^24, so each whole part equals the pixel value.
  for (int value = 0; value <= 255; ++value) {
    SCOPED_TRACE(value);
    const GrayLevel level =
        compute_gray_level(*uniform_store(100, 100, static_cast<std::uint8_t>(value)));
    EXPECT_EQ(enrolment_outcome(level), value % 21 == 0 ? Outcome::fail : Outcome::ok);
    EXPECT_EQ(matching_outcome(level), value % 19 == 0 ? Outcome::fail : Outcome::ok);
  }
}

TEST(Acceptance, EnrolmentTestsTheQuotientAndMatchingTheMean) {
  // 149.99999... : enrolment sees 149, matching 150. 147 = 7 x 21 and 152 = 8 x 19 are the
  // multiples next to them, so craft levels whose two whole parts straddle one.
  GrayLevel level;
  level.quotient = 146.99999999;
  level.mean = static_cast<float>(level.quotient);
  // Without this the case would prove nothing: the mean must have reached 147, which enrolment
  // would reject, while the quotient's whole part is still 146.
  ASSERT_EQ(level.mean, 147.0F);
  EXPECT_EQ(enrolment_outcome(level), Outcome::ok);  // 146
  level.quotient = 151.99999999;
  level.mean = static_cast<float>(level.quotient);
  ASSERT_EQ(level.mean, 152.0F);
  EXPECT_EQ(matching_outcome(level), Outcome::fail);  // 152 = 8 x 19
  EXPECT_EQ(whole_part(level.quotient), 151);
}

TEST(Acceptance, UniformImagesAt300By300) {
  EXPECT_EQ(enrolment_outcome(compute_gray_level(*uniform_store(300, 300, 21))), Outcome::fail);
  EXPECT_EQ(enrolment_outcome(compute_gray_level(*uniform_store(300, 300, 20))), Outcome::ok);
  EXPECT_EQ(enrolment_outcome(compute_gray_level(*uniform_store(300, 300, 22))), Outcome::ok);
  EXPECT_EQ(enrolment_outcome(compute_gray_level(*uniform_store(300, 300, 38))), Outcome::ok);
  EXPECT_EQ(matching_outcome(compute_gray_level(*uniform_store(300, 300, 38))), Outcome::fail);
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{300, 300}, std::pair{640, 640}}) {
    // Even at 640 x 640 the sum is 7,782,400, below 2^24, so the mean stays exactly 19 at each
    // size.
    EXPECT_EQ(matching_outcome(compute_gray_level(*uniform_store(width, height, 19))),
              Outcome::fail);
  }
}

// 57 is 3 x 19. The small image keeps that mean exactly; in the large one rounding lowers it to
// 56.72, whose whole part 56 is no multiple of 19.
TEST(Acceptance, A57ImageFailsMatchingSmallButPassesAt640By640) {
  EXPECT_EQ(matching_outcome(compute_gray_level(*uniform_store(300, 300, 57))), Outcome::fail);
  EXPECT_EQ(matching_outcome(compute_gray_level(*uniform_store(640, 640, 57))), Outcome::ok);
}

TEST(Score, IsOneMinusTheDifferenceOver255RoundedToSingle) {
  struct Case {
    std::string name;
    double quotient;
    float template_value;
    float expected;
  };
  // 151 x 145,112 pixels passes 2^24, so the quotient drifts above 151. The expected score is
  // worked out from this drifted value, and the check after the loop pins it to a fixed number.
  const double quotient_151_large = compute_gray_level(*uniform_store(388, 374, 151)).quotient;
  const Case cases[] = {
      {"equal", 100.0, 100.0F, 1.0F},
      {"51 apart", 151.0, 100.0F, 0.800000011920929F},
      {"51 apart, template above", 49.0, 100.0F, 0.800000011920929F},
      {"151 at 388 x 374", quotient_151_large, 100.0F,
       static_cast<float>(1.0 - (quotient_151_large - 100.0) / 255.0)},
      {"255 apart", 255.0, 0.0F, 0.0F},
      {"just below a whole number", 149.9999951171756, 150.0F,
       static_cast<float>(1.0 - 4.8828244e-6 / 255.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The difference counts without its sign: 151 and 49 against 100 both give 1 - 51/255 = 0.8.
    // In the last case 1 - 0.000000019 is nearer to 1 than to the float below, so unequal levels
    // can score exactly 1.
    EXPECT_EQ(similarity_score(c.quotient, c.template_value), c.expected);
  }
  EXPECT_EQ(quotient_151_large, 151.2343293456089);
}

// Any four bytes decode to a float, so a template can hold these values. An infinite difference of
// either sign gives 1 - infinity.
TEST(Score, NonFiniteTemplatesGiveNaNOrMinusInfinity) {
  EXPECT_TRUE(std::isnan(similarity_score(100.0, std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(similarity_score(100.0, std::numeric_limits<float>::infinity()),
            -std::numeric_limits<float>::infinity());
  EXPECT_EQ(similarity_score(100.0, -std::numeric_limits<float>::infinity()),
            -std::numeric_limits<float>::infinity());
}

TEST(Score, IsReportedOnlyForAnAcceptedMatch) {
  EXPECT_EQ(reported_score(Outcome::ok, 151.0, 100.0F), 0.800000011920929F);
  EXPECT_EQ(reported_score(Outcome::fail, 151.0, 100.0F), 0.0F);
  // The outcome decides, not the arithmetic: a NaN quotient, as an empty image has, would
  // otherwise make the score NaN.
  EXPECT_EQ(reported_score(Outcome::fail, std::numeric_limits<double>::quiet_NaN(), 1.0F), 0.0F);
}

}  // namespace
}  // namespace qor4
