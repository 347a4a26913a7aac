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

}  // namespace

ExitStatus append_log_line(const char* outputfile, const LogLine& line) {
  int fd = -1;
  const ExitStatus opened = open_log(outputfile, fd);
  return opened == ExitStatus::ok ? close_log(fd, write_log_line(fd, line)) : opened;
}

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
