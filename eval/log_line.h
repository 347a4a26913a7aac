// The result log's two line kinds, read back: an enrolment line "IMAGE TEMPLATE OUTCOME" and a
// matching line "IMAGE TEMPLATE OUTCOME SCORE", the score as "%8.6f" prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor4::eval {

// A score read exactly from its text: a whole number of millionths when it fits in 64 bits,
// else (a template not written by enroll_qor4 can give any float) kept as its digits.
struct Score {
  enum class Kind : std::uint8_t { number, big, none };  // none: nan, inf, -inf
  Kind kind = Kind::none;
  std::int64_t millionths = 0;  // kind number
  bool negative = false;        // kind big
  std::string_view digits;      // kind big: the digits without sign and point, no leading zero
};

// Parses a score's text without its padding. False for anything "%8.6f" cannot print.
bool parse_score(std::string_view text, Score& score);

enum class LineKind : std::uint8_t { enrolment, matching, ambiguous, neither };

struct LogLine {
  LineKind kind = LineKind::neither;
  std::string_view image;
  std::string_view template_path;
  bool ok = false;
  std::string_view score;  // matching: the score's text without its padding
  Score score_value;       // and its value
};

// Splits one line (without its LF). Fields are separated by one space, so a line can be split
// only when neither path holds a space: a line of either kind's shape whose paths would have to
// hold one is `ambiguous`.
LogLine parse_log_line(std::string_view line);

// Whether `line` is exactly the log line a run of `image` and `template_path` writes, for the
// kind given, and if so its outcome and score (a matching line's).
bool read_expected_line(std::string_view line, bool matching, std::string_view image,
                        std::string_view template_path, LogLine& parsed);

}  // namespace qor4::eval
