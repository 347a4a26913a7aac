#include "eval/log_line.h"

#include <cstddef>

namespace qor4::eval {

namespace {

constexpr std::size_t kScoreWidth = 8;  // "%8.6f"
constexpr std::size_t kDecimals = 6;
constexpr std::size_t kMaxNumberDigits = 18;  // below 10^18 millionths fits in an int64

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The padding "%8.6f" puts before a score of this many characters.
std::size_t padding_of(std::size_t width) {
  return width < kScoreWidth ? kScoreWidth - width : 0;
}

// "OK" or "FAIL" at the end of `text`, after a space; `rest` is what comes before that space.
bool take_outcome(std::string_view text, bool& ok, std::string_view& rest) {
  for (const std::string_view word : {std::string_view(" OK"), std::string_view(" FAIL")}) {
    if (text.ends_with(word)) {
      ok = word == " OK";
      rest = text.substr(0, text.size() - word.size());
      return true;
    }
  }
  return false;
}

// "IMAGE TEMPLATE": enrolment lines may have an empty template (a FAIL never opens it).
LineKind split_paths(std::string_view rest, LogLine& parsed) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) {
    return LineKind::neither;
  }
  if (rest.find(' ', space + 1) != std::string_view::npos) {
    return LineKind::ambiguous;
  }
  parsed.image = rest.substr(0, space);
  parsed.template_path = rest.substr(space + 1);
  return LineKind::enrolment;
}

// The score at the end of a matching line with its padding and separator; `rest` is what
// comes before the separator.
bool take_score(std::string_view line, std::string_view& score, Score& parsed,
                std::string_view& rest) {
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) {
    return false;
  }
  score = line.substr(space + 1);
  if (!parse_score(score, parsed)) {
    return false;
  }
  const std::size_t spaces = padding_of(score.size()) + 1;
  if (space + 1 < spaces) {
    return false;
  }
  const std::size_t start = space + 1 - spaces;
  if (line.substr(start, spaces).find_first_not_of(' ') != std::string_view::npos) {
    return false;
  }
  rest = line.substr(0, start);
  return true;
}

}  // namespace

bool parse_score(std::string_view text, Score& score) {
  if (text == "nan" || text == "-nan" || text == "inf" || text == "-inf") {
    score = Score{};
    return true;
  }
  const bool negative = text.starts_with('-');
  const std::string_view body = negative ? text.substr(1) : text;
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos || point == 0 || body.size() - point - 1 != kDecimals ||
      (point > 1 && body[0] == '0')) {
    return false;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i != point && !is_digit(body[i])) {
      return false;
    }
  }
  // The digits as one number of millionths: the whole part, then the decimals.
  std::size_t first = 0;
  while (first < body.size() && (body[first] == '0' || body[first] == '.')) {
    ++first;
  }
  std::size_t count = 0;
  for (std::size_t i = first; i < body.size(); ++i) {
    count += body[i] == '.' ? 0U : 1U;
  }
  score = Score{};
  if (count > kMaxNumberDigits) {
    score.kind = Score::Kind::big;
    score.negative = negative;
    score.digits = body.substr(first);  // holds the point, when the whole part is not zero
    return true;
  }
  std::int64_t value = 0;
  for (std::size_t i = first; i < body.size(); ++i) {
    if (body[i] != '.') {
      value = value * 10 + (body[i] - '0');
    }
  }
  score.kind = Score::Kind::number;
  score.millionths = negative ? -value : value;  // "-0.000000" is 0
  return true;
}

LogLine parse_log_line(std::string_view line) {
  LogLine parsed;
  std::string_view rest;
  if (take_outcome(line, parsed.ok, rest)) {
    parsed.kind = split_paths(rest, parsed);
    return parsed;
  }
  std::string_view score;
  std::string_view before;
  if (!take_score(line, score, parsed.score_value, before) ||
      !take_outcome(before, parsed.ok, rest)) {
    parsed.kind = LineKind::neither;
    return parsed;
  }
  parsed.kind = split_paths(rest, parsed);
  if (parsed.kind == LineKind::enrolment) {
    parsed.kind = LineKind::matching;
    parsed.score = score;
  }
  return parsed;
}

bool read_expected_line(std::string_view line, bool matching, std::string_view image,
                        std::string_view template_path, LogLine& parsed) {
  if (line.size() < image.size() + template_path.size() + 2 || !line.starts_with(image) ||
      line[image.size()] != ' ' ||
      line.substr(image.size() + 1, template_path.size()) != template_path ||
      line[image.size() + 1 + template_path.size()] != ' ') {
    return false;
  }
  // What follows the paths, put after two paths without spaces, must read as the right kind.
  const std::string_view tail = line.substr(image.size() + template_path.size() + 1);
  const std::string standing = std::string("i t").append(tail);
  const LogLine shape = parse_log_line(standing);
  if (shape.kind != (matching ? LineKind::matching : LineKind::enrolment) ||
      shape.template_path != "t") {
    return false;
  }
  parsed.kind = shape.kind;
  parsed.image = image;
  parsed.template_path = template_path;
  parsed.ok = shape.ok;
  parsed.score = matching ? line.substr(line.size() - shape.score.size()) : std::string_view();
  // A big score's digits view the line itself, not the copy.
  return !matching || parse_score(parsed.score, parsed.score_value);
}

}  // namespace qor4::eval
