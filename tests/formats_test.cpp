// The template record's bytes, the score's text and the status tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "result_log.h"
#include "status.h"
#include "template_record.h"

namespace qor4 {
namespace {

// 100.0F has the bit pattern 0x42C80000, so its record reads 00 00 C8 42, lowest byte first.
// Spelling the bytes out catches a swapped order, which a round trip through both functions would
// hide.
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
    // Bits are compared because -0.0F == 0.0F holds for floats, so a lost sign bit would go
    // unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decode_template(c.bytes)),
              std::bit_cast<std::uint32_t>(c.value));
  }
}

TEST(TemplateRecord, KeepsEveryBitPatternThroughARoundTrip) {
  // The patterns are two quiet NaNs, both infinities, the smallest subnormal, the largest finite
  // value and an ordinary number. A NaN never equals itself, so only its bits can show that sign
  // and payload survived.
  for (const std::uint32_t bits : {0x7FC00000U, 0xFFC00001U, 0x7F800000U, 0xFF800000U, 0x00000001U,
                                   0x7F7FFFFFU, 0x12345678U}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(
        std::bit_cast<std::uint32_t>(decode_template(encode_template(std::bit_cast<float>(bits)))),
        bits);
  }
}

// The width is a minimum: "inf" is padded to eight characters, while -1.5 takes nine and the
// lowest finite float 47, none of them cut. A NaN prints without a sign even when its sign bit is
// set. 0.99999994F reads "1.000000", so equal text does not mean equal scores.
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

// The numbers are the programs' contract; the words are what qor4_inspect prints for them.
TEST(StatusTables, HoldTheContractsNumbersInOrderEachWithItsOwnWords) {
  struct Table {
    std::string name;
    std::vector<int> numbers;
    std::vector<std::string> messages;
    std::string (*message_of)(int);
  };
  Table reader{"reader", {}, {}, [](int n) {
                 return std::string(reader_status_message(static_cast<ReaderStatus>(n)));
               }};
  for (const auto& entry : reader_statuses()) {
    reader.numbers.push_back(static_cast<int>(entry.status));
    reader.messages.emplace_back(entry.message);
  }
  Table exit{"exit", {}, {}, [](int n) {
               return std::string(exit_status_message(static_cast<ExitStatus>(n)));
             }};
  for (const auto& entry : exit_statuses()) {
    exit.numbers.push_back(static_cast<int>(entry.status));
    exit.messages.emplace_back(entry.message);
  }
  // Numbers 9 and 10 are a gap in the reader's table, so an entry's position is not always its
  // number: 11 sits at index 9.
  EXPECT_EQ(reader.numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12}));
  EXPECT_EQ(exit.numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  for (const Table* table : {&reader, &exit}) {
    SCOPED_TRACE(table->name);
    // A set drops repeats, so two statuses sharing the same words would make it smaller than the
    // list.
    const std::set<std::string> distinct(table->messages.begin(), table->messages.end());
    EXPECT_EQ(distinct.size(), table->messages.size());
    for (std::size_t i = 0; i < table->numbers.size(); ++i) {
      EXPECT_FALSE(table->messages[i].empty());
      EXPECT_EQ(table->message_of(table->numbers[i]), table->messages[i]);
    }
    // For the reader 9 and 10 probe the gap and 13 the first number past the end; for the exit
    // table 9 is already past the end. A probe that a table lists is skipped, so one set of probes
    // serves both.
    for (const int outside : {-1, 9, 10, 13, 255}) {
      if (std::find(table->numbers.begin(), table->numbers.end(), outside) ==
          table->numbers.end()) {
        EXPECT_EQ(table->message_of(outside), "unknown status") << outside;
      }
    }
  }
  // The limit's words come from the store's size.
  EXPECT_STREQ(reader_status_message(ReaderStatus::too_large),
               "width x height exceeds the 409,600-pixel image store");
}

}  // namespace
}  // namespace qor4
