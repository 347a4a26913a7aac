// The template record's bytes, the score's text and the status tables against the manual pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result_log.h"
#include "shared/status.h"
#include "shared/template_record.h"
#include "tests/support/files.h"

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
      // Ties at the sixth decimal (odd multiples of 2^-7) go to the even digit.
      {0x1p-7F, "0.007812"},
      {0x3p-7F, "0.023438"},
      {123456.7890625F, "123456.789062"},
      {-0x3p-7F, "-0.023438"},
      // One step to either side of a tie is no tie.
      {std::bit_cast<float>(0x3C000001U), "0.007813"},
      {std::bit_cast<float>(0x3BFFFFFFU), "0.007812"},
      // Rounding up carries into the whole part.
      {0.999999523162841796875F, "1.000000"},
      {0.999999463558197021484375F, "0.999999"},
      // The sign stays on a value that rounds to zero.
      {-0.0F, "-0.000000"},
      {-4.00000004674438969232141971588134765625e-07F, "-0.000000"},
      {0x1p-20F, "0.000001"},
      {0x1p-21F, "0.000000"},
      {0x1p-149F, "0.000000"},
      {-0x1p-149F, "-0.000000"},
      {8388607.5F, "8388607.500000"},
      // Whole numbers print all their digits.
      {16777215.0F, "16777215.000000"},
      {0x1p24F, "16777216.000000"},
      {1e10F, "10000000000.000000"},
      {0x1p64F, "18446744073709551616.000000"},
      {0x1p100F, "1267650600228229401496703205376.000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_score(c.score).view(), c.text);
  }
}

// format_score against snprintf's "%8.6f" of the float widened to double, over sweeps of floats
// chosen where a formatter goes wrong: ties, rounding boundaries, the carry into the whole part,
// subnormals and the integers beyond 2^64. Each sweep also takes the negatives.
class SameAsPrintf {
 public:
  void check(float value) {
    check_one(value);
    check_one(-value);
  }
  void check_bits(std::uint32_t bits) { check(std::bit_cast<float>(bits)); }
  // Every mismatch is counted; the first few are shown.
  void expect_none(std::uint64_t at_least_checked) const {
    EXPECT_GE(checked_, at_least_checked);
    EXPECT_EQ(differing_, 0U) << examples_;
  }

 private:
  void check_one(float value) {
    std::array<char, 64> expected{};
    const int length =
        std::snprintf(expected.data(), expected.size(), "%8.6f", static_cast<double>(value));
    const std::string_view printed(expected.data(), static_cast<std::size_t>(length));
    ++checked_;
    if (format_score(value).view() != printed && differing_++ < 10) {
      examples_ += "\n  " + std::to_string(std::bit_cast<std::uint32_t>(value)) + ": printf \"" +
                   std::string(printed) + "\", format_score \"" +
                   std::string(format_score(value).view()) + "\"";
    }
  }
  std::uint64_t checked_ = 0;
  std::uint64_t differing_ = 0;
  std::string examples_;
};

TEST(ScoreText, IsPrintfOnFloatsFromZeroToOneWithAStride) {
  SameAsPrintf same;
  const auto one = std::bit_cast<std::uint32_t>(1.0F);
  // An odd stride reaches every residue of the low bits of the significand.
  for (std::uint32_t bits = 0; bits <= one; bits += 1021) {
    same.check_bits(bits);
  }
  same.check(1.0F);
  same.expect_none(std::uint64_t{2} * (one / 1021));
}

TEST(ScoreText, IsPrintfOnEveryMultipleOfAPowerOfTwoUpToTheTies) {
  // k / 2^7 with k odd is exactly half a millionth away from two neighbours: every tie lies on
  // this grid, and the coarser grids (j < 7) print exactly.
  SameAsPrintf same;
  for (std::uint32_t k = 0; k < (1U << 20); ++k) {
    same.check(static_cast<float>(k) * 0x1p-7F);
  }
  // The largest ties, up to where a float's step reaches 2^-7.
  for (std::uint32_t k = 1U << 20; k < (1U << 24); k += 4099) {
    same.check(static_cast<float>(k) * 0x1p-7F);
  }
  same.expect_none(2U << 20);
}

TEST(ScoreText, IsPrintfBesideEveryRoundingBoundaryNearOne) {
  // The floats nearest to each midpoint (n + 1/2) / 10^6 between 0.99 and 1.01, and a few steps
  // to each side; the first and last midpoints of the range are left to the stride sweep.
  SameAsPrintf same;
  for (int n = 990'000; n < 1'010'000; ++n) {
    auto value = static_cast<float>((n + 0.5) / 1e6);
    for (int step = 0; step < 3; ++step) {
      value = std::nextafter(value, 0.0F);
    }
    for (int step = 0; step < 7; ++step) {
      same.check(value);
      value = std::nextafter(value, 2.0F);
    }
  }
  same.expect_none(std::uint64_t{2} * 7 * 20'000);
}

TEST(ScoreText, IsPrintfOnSubnormalsAndOnEveryExponentOfTheLargeValues) {
  SameAsPrintf same;
  for (std::uint32_t bits = 0; bits < 0x800000U; bits += 4093) {
    same.check_bits(bits);
  }
  // From 2^-1 up: every exponent, each with significands spread over its range.
  for (std::uint32_t biased = 126; biased < 255; ++biased) {
    for (std::uint32_t fraction = 0; fraction < 0x800000U; fraction += 8191) {
      same.check_bits((biased << 23) | fraction);
    }
    same.check_bits((biased << 23) | 0x7FFFFFU);
  }
  same.check(std::numeric_limits<float>::max());
  same.expect_none(std::uint64_t{2} * (0x800000U / 4093 + 129 * (0x800000U / 8191)));
}

// The numbers a manual page lists as `.B N` items (after `.TP` or `.TQ`) between the first line
// that starts with `from` and the next line that starts with `to` after it.
std::vector<int> documented_numbers(const std::string& page, std::string_view from,
                                    std::string_view to) {
  std::vector<int> numbers;
  const std::string text = test::read_text(test::source_file("man/" + page));
  std::size_t at = 0;
  bool inside = false;
  bool after_item = false;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!inside) {
      inside = line.starts_with(from);
      continue;
    }
    if (line.starts_with(to)) {
      break;
    }
    if (after_item && line.starts_with(".B ") && line.size() > 3 &&
        line.find_first_not_of("0123456789", 3) == std::string_view::npos) {
      numbers.push_back(std::stoi(std::string(line.substr(3))));
    }
    after_item = line.starts_with(".TP") || line.starts_with(".TQ");
  }
  EXPECT_TRUE(inside) << page << " has no line starting with " << from;
  return numbers;
}

// The numbers are the programs' contract, as both manual pages state it: each table holds every
// number the pages list and no other (the reader's 0, "loaded", is not an error and not listed),
// in ascending order, each with words of its own; the words are what qor4_inspect prints.
TEST(StatusTables, HoldTheNumbersTheManualsListInOrderEachWithItsOwnWords) {
  struct Table {
    std::string name;
    std::vector<int> numbers;
    std::vector<std::string> messages;
    std::string (*message_of)(int);
    std::vector<int> documented;  // the numbers the manual pages list
    std::string from;             // where the manual's list starts and ends
    std::string to;
  };
  Table reader{"reader",
               {},
               {},
               [](int n) { return std::string(reader_status_message(static_cast<ReaderStatus>(n))); },
               {0},
               "The reader\\(aqs statuses",
               ".RE"};
  for (const auto& entry : reader_statuses()) {
    reader.numbers.push_back(static_cast<int>(entry.status));
    reader.messages.emplace_back(entry.message);
  }
  Table exit{
      "exit", {},
      {},     [](int n) { return std::string(exit_status_message(static_cast<ExitStatus>(n))); },
      {},     ".SH EXIT STATUS",
      ".SH "};
  for (const auto& entry : exit_statuses()) {
    exit.numbers.push_back(static_cast<int>(entry.status));
    exit.messages.emplace_back(entry.message);
  }
  for (Table* table : {&reader, &exit}) {
    SCOPED_TRACE(table->name);
    for (const std::string page : {"enroll_qor4.1", "match_qor4.1"}) {
      SCOPED_TRACE(page);
      std::vector<int> listed = table->documented;
      const std::vector<int> on_page = documented_numbers(page, table->from, table->to);
      listed.insert(listed.end(), on_page.begin(), on_page.end());
      EXPECT_EQ(table->numbers, listed);
    }
    EXPECT_TRUE(std::is_sorted(table->numbers.begin(), table->numbers.end()));
    const std::set<int> distinct_numbers(table->numbers.begin(), table->numbers.end());
    EXPECT_EQ(distinct_numbers.size(), table->numbers.size());
    const std::set<std::string> distinct(table->messages.begin(), table->messages.end());
    EXPECT_EQ(distinct.size(), table->messages.size());
    for (std::size_t i = 0; i < table->numbers.size(); ++i) {
      EXPECT_FALSE(table->messages[i].empty());
      EXPECT_EQ(table->message_of(table->numbers[i]), table->messages[i]);
    }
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
