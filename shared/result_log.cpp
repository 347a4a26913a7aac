#include "result_log.h"

#include <sys/uio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "sys_io.h"

namespace qor4 {

namespace {

iovec part(std::string_view text) {
  // writev only reads through iov_base; the cast drops const for the C interface.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  return iovec{const_cast<char*>(text.data()), text.size()};
}

ExitStatus append_line(const char* outputfile, std::span<const iovec> parts) {
  std::size_t line_length = 0;
  for (const iovec& p : parts) {
    line_length += p.iov_len;
  }
  const int fd = sys::open_for_appending(outputfile);
  if (fd < 0) {
    return ExitStatus::log_unopenable;
  }
  // One writev on a file opened for appending lands as one piece; a short count means the line
  // did not reach the file whole, and retrying the rest could split it around another run's line.
  // A fatal signal stops a write between two pages of the file and leaves part of the line, so
  // signals are held back for the write and end the run only after it.
  const ssize_t written =
      sys::writev_with_signals_held(fd, parts.data(), static_cast<int>(parts.size()));
  const bool whole = written >= 0 && static_cast<std::size_t>(written) == line_length;
  const bool closed = sys::close(fd) == 0;
  return whole && closed ? ExitStatus::ok : ExitStatus::log_write_failed;
}

}  // namespace

ScoreText format_score(float score) {
  ScoreText text;
  // printf shows the sign bit of a NaN; the score of a NaN template has no meaningful sign.
  const double value =
      std::isnan(score) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(score);
  // A float is below 2^128, so "%8.6f" needs at most 39 digits, a sign, a point and 6 decimals.
  const int length = std::snprintf(text.chars.data(), text.chars.size(), "%8.6f", value);
  text.length = length > 0 ? static_cast<std::size_t>(length) : 0;
  return text;
}

ExitStatus append_enrolment_line(const RunPaths& paths, Outcome outcome) {
  const std::array parts{part(paths.imagefile),       part(" "),
                         part(paths.templatefile),    part(" "),
                         part(outcome_text(outcome)), part("\n")};
  return append_line(paths.outputfile, parts);
}

ExitStatus append_matching_line(const RunPaths& paths, Outcome outcome, float score) {
  const ScoreText score_text = format_score(score);
  const std::array parts{
      part(paths.imagefile),       part(" "), part(paths.templatefile), part(" "),
      part(outcome_text(outcome)), part(" "), part(score_text.view()),  part("\n")};
  return append_line(paths.outputfile, parts);
}

}  // namespace qor4
