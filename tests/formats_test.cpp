// The template record's bytes, the score's text and the status tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "result_log.h"
#include "status.h"
#include "template_record.h"

namespace qor4 {
namespace {

TEST(TemplateRecord, IsTheLittleEndianSingle) {
  struct Case {
    float value;
    TemplateBytes bytes;
  };
  const Case cases[] = {
      {100.0F, {0x00, 0x00, 0xC8, 0x42}}, {255.83935546875F, {0xE0, 0xD6, 0x7F, 0x43}},
      {0.0F, {0x00, 0x00, 0x00, 0x00}},   {-0.0F, {0x00, 0x00, 0x00, 0x80}},
      {1.0F, {0x00, 0x00, 0x80, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encode_template(c.value), c.bytes);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decode_template(c.bytes)),
              std::bit_cast<std::uint32_t>(c.value));
  }
}

TEST(TemplateRecord, KeepsEveryBitPatternThroughARoundTrip) {
  for (const std::uint32_t bits : {0x7FC00000U, 0xFFC00001U, 0x7F800000U, 0xFF800000U, 0x00000001U,
                                   0x7F7FFFFFU, 0x12345678U}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(
        std::bit_cast<std::uint32_t>(decode_template(encode_template(std::bit_cast<float>(bits)))),
        bits);
  }
}

TEST(ScoreText, IsPrintfFixedPointWidth8With6DecimalsAndAnUnsignedNaN) {
  struct Case {
    float score;
    std::string text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.800000011920929F, "0.800000"},
      {1.0F, "1.000000"},
      {0.99999994F, "1.000000"},
      {0.0F, "0.000000"},
      {0.7990807F, "0.799081"},
      {0.0000005F, "0.000000"},  // just below half a millionth: rounds down
      {-1.5F, "-1.500000"},
      {-inf, "    -inf"},
      {inf, "     inf"},
      {std::numeric_limits<float>::quiet_NaN(), "     nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "     nan"},
      {std::bit_cast<float>(0xFFC00001U), "     nan"},
      {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_score(c.score).view(), c.text);
  }
}

TEST(StatusMessages, EveryStatusHasItsOwnWords) {
  std::set<std::string> reader_messages;
  for (const int status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) {
    reader_messages.insert(reader_status_message(static_cast<ReaderStatus>(status)));
  }
  EXPECT_EQ(reader_messages.size(), 11U);
  EXPECT_EQ(reader_messages.count("unknown status"), 0U);
  EXPECT_STREQ(reader_status_message(static_cast<ReaderStatus>(9)), "unknown status");

  std::set<std::string> exit_messages;
  for (int status = 0; status <= 8; ++status) {
    exit_messages.insert(exit_status_message(static_cast<ExitStatus>(status)));
  }
  EXPECT_EQ(exit_messages.size(), 9U);
  EXPECT_EQ(exit_messages.count("unknown status"), 0U);
  EXPECT_STREQ(exit_status_message(static_cast<ExitStatus>(9)), "unknown status");
}

}  // namespace
}  // namespace qor4
