#include "shared/result_log.h"

#include <sys/uio.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "shared/sys_io.h"

namespace qor4 {

namespace {

iovec part(std::string_view text) {
  // writev only reads through iov_base; the cast drops const for the C interface.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  return iovec{const_cast<char*>(text.data()), text.size()};
}

// The text is built from its last character back; the longest is the sign, 39 integer digits
// (a float is below 2^128), the point and 6 decimals. Indexing is unchecked on purpose here and
// below: at() would link the standard library's throwing path into the programs, and the sizes
// follow from the float format (bench/score_format_exhaustive runs every pattern through them).
struct Backwards {
  std::array<char, std::tuple_size_v<decltype(ScoreText::chars)>> chars{};
  std::size_t at = chars.size();
  void put(char c) { chars[--at] = c; }
  // The text so far, right-aligned with spaces to at least `width` characters.
  ScoreText padded(std::size_t width) {
    while (chars.size() - at < width) {
      put(' ');
    }
    ScoreText text;
    text.length = chars.size() - at;
    const std::span<const char> used = std::span(chars).subspan(at);
    std::copy(used.begin(), used.end(), text.chars.begin());
    return text;
  }
};

void put_text(Backwards& out, std::string_view text) {
  for (std::size_t i = text.size(); i > 0; --i) {
    out.put(text[i - 1]);
  }
}

// Exactly `count` digits of value, with leading zeros.
void put_fixed_digits(Backwards& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    out.put(static_cast<char>('0' + value % 10));
    value /= 10;
  }
}

// The digits of value without leading zeros; 0 is one digit.
void put_digits(Backwards& out, std::uint64_t value) {
  do {
    out.put(static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
}

constexpr std::uint64_t kMillion = 1'000'000;

// round(significand * 10^6 / 2^shift) with ties to even, as printf rounds the exact binary value.
// Below 2^-40 the value is far under half a millionth, and the product below stays under 2^44.
std::uint64_t rounded_millionths(std::uint32_t significand, int shift) {
  if (shift >= 64) {
    return 0;
  }
  const std::uint64_t scaled = significand * kMillion;
  const auto bits = static_cast<unsigned>(shift);
  std::uint64_t quotient = scaled >> bits;
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << bits) - 1);
  const std::uint64_t half = std::uint64_t{1} << (bits - 1);
  if (remainder > half || (remainder == half && (quotient & 1U) != 0)) {
    ++quotient;
  }
  return quotient;
}

void put_millionths(Backwards& out, std::uint64_t millionths) {
  put_fixed_digits(out, static_cast<std::uint32_t>(millionths % kMillion), 6);
  out.put('.');
  put_digits(out, millionths / kMillion);
}

// significand * 2^exponent, an integer below 2^128, held in 32-bit limbs (least significant
// first) and divided down by 10^9 for nine digits at a time.
void put_integer(Backwards& out, std::uint32_t significand, int exponent) {
  constexpr std::uint32_t kBillion = 1'000'000'000;
  std::array<std::uint32_t, 5> limbs{};
  const auto word = static_cast<std::size_t>(exponent / 32);
  const std::uint64_t shifted = std::uint64_t{significand} << static_cast<unsigned>(exponent % 32);
  limbs[word] = static_cast<std::uint32_t>(shifted);
  limbs[word + 1] = static_cast<std::uint32_t>(shifted >> 32);
  std::size_t used = word + 2;
  for (;;) {
    std::uint64_t remainder = 0;
    for (std::size_t i = used; i > 0; --i) {
      const std::uint64_t current = (remainder << 32) | limbs[i - 1];
      limbs[i - 1] = static_cast<std::uint32_t>(current / kBillion);
      remainder = current % kBillion;
    }
    while (used > 0 && limbs[used - 1] == 0) {
      --used;
    }
    if (used == 0) {
      put_digits(out, remainder);
      return;
    }
    put_fixed_digits(out, static_cast<std::uint32_t>(remainder), 9);
  }
}

}  // namespace

ExitStatus append_log_line(const char* outputfile, const LogLine& line) {
  int fd = -1;
  const ExitStatus opened = open_log(outputfile, fd);
  return opened == ExitStatus::ok ? close_log(fd, write_log_line(fd, line)) : opened;
}

ScoreText format_score(float score) {
  const auto bits = std::bit_cast<std::uint32_t>(score);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biased = (bits >> 23) & 0xFFU;
  const std::uint32_t fraction = bits & 0x7FFFFFU;
  Backwards out;
  if (biased == 0xFFU) {
    // The score of a NaN template has no meaningful sign, so a NaN never prints one.
    put_text(out, fraction != 0 ? "nan" : "inf");
    if (fraction == 0 && negative) {
      out.put('-');
    }
  } else {
    // The value is significand * 2^exponent exactly, with significand < 2^24.
    const std::uint32_t significand = biased == 0 ? fraction : fraction | 0x800000U;
    const int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
    if (exponent >= 0) {
      put_text(out, ".000000");
      put_integer(out, significand, exponent);
    } else {
      put_millionths(out, rounded_millionths(significand, -exponent));
    }
    if (negative) {
      out.put('-');
    }
  }
  return out.padded(8);
}

LogLine enrolment_log_line(const RunPaths& paths, Outcome outcome) {
  LogLine line;
  line.imagefile = paths.imagefile;
  line.templatefile = paths.templatefile;
  line.outcome = outcome;
  return line;
}

LogLine matching_log_line(const RunPaths& paths, Outcome outcome, float score) {
  LogLine line = enrolment_log_line(paths, outcome);
  line.has_score = true;
  line.score = format_score(score);
  return line;
}

ExitStatus open_log(const char* outputfile, int& fd) {
  fd = sys::open_for_appending(outputfile);
  return fd < 0 ? ExitStatus::log_unopenable : ExitStatus::ok;
}

LogLineParts log_line_parts(const LogLine& line) {
  LogLineParts chosen;
  const auto add = [&chosen](std::string_view text) {
    chosen.parts.at(static_cast<std::size_t>(chosen.count++)) = part(text);
    chosen.length += text.size();
  };
  add(line.imagefile);
  add(" ");
  add(line.templatefile);
  add(" ");
  add(outcome_text(line.outcome));
  if (line.has_score) {
    add(" ");
    add(line.score.view());
  }
  add("\n");
  return chosen;
}

ExitStatus write_log_parts(int fd, const iovec* parts, int count, std::size_t length,
                           SignalsDuringWrite signals) {
  // One writev on a file opened for appending lands as one piece; a short count means the line
  // did not reach the file whole, and retrying the rest could split it around another run's line.
  // A fatal signal stops a write between two pages of the file and leaves part of the line, so
  // signals are held back for the write and end the run only after it.
  const ssize_t written = signals == SignalsDuringWrite::hold
                              ? sys::writev_with_signals_held(fd, parts, count)
                              : sys::writev(fd, parts, count);
  const bool whole = written >= 0 && static_cast<std::size_t>(written) == length;
  return whole ? ExitStatus::ok : ExitStatus::log_write_failed;
}

ExitStatus write_log_line(int fd, const LogLine& line, SignalsDuringWrite signals) {
  const LogLineParts chosen = log_line_parts(line);
  return write_log_parts(fd, chosen.parts.data(), chosen.count, chosen.length, signals);
}

ExitStatus close_log(int fd, ExitStatus written) {
  const bool closed = sys::close(fd) == 0;
  return closed ? written : ExitStatus::log_write_failed;
}

ExitStatus append_enrolment_line(const RunPaths& paths, Outcome outcome) {
  return append_log_line(paths.outputfile, enrolment_log_line(paths, outcome));
}

ExitStatus append_matching_line(const RunPaths& paths, Outcome outcome, float score) {
  return append_log_line(paths.outputfile, matching_log_line(paths, outcome, score));
}

}  // namespace qor4
