// The result log: one line per completed run, appended with a single write so that the lines of
// runs sharing a log never interleave.
//   enrolment: "<imagefile> <templatefile> <OK|FAIL>\n"
//   matching:  "<imagefile> <templatefile> <OK|FAIL> <score as %8.6f>\n"
#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/outcome.h"
#include "shared/run_paths.h"
#include "shared/status.h"

namespace qor4 {

// The score as printf's "%8.6f" writes it widened to double (the exact binary value rounded to
// six decimals, ties to even), except that a NaN always prints as "nan" (never "-nan"). Integer
// arithmetic only: printf was a fifth of the batch's time on large manifests.
struct ScoreText {
  std::array<char, 64> chars{};
  std::size_t length = 0;
  [[nodiscard]] std::string_view view() const { return {chars.data(), length}; }
};
ScoreText format_score(float score);

// Appends the line to paths.outputfile: log_unopenable when it cannot be opened, log_write_failed
// when the whole line did not reach the file or the close failed.
ExitStatus append_enrolment_line(const RunPaths& paths, Outcome outcome);
ExitStatus append_matching_line(const RunPaths& paths, Outcome outcome, float score);

// The same steps one by one, for a caller that keeps a log open across several lines (the batch
// runner). A line's fields; the enrolment line has no score.
struct LogLine {
  const char* imagefile = "";
  const char* templatefile = "";
  Outcome outcome = Outcome::fail;
  bool has_score = false;
  ScoreText score;
};
LogLine enrolment_log_line(const RunPaths& paths, Outcome outcome);
LogLine matching_log_line(const RunPaths& paths, Outcome outcome, float score);
// Opens `outputfile`, writes the line and closes it, as one run does.
ExitStatus append_log_line(const char* outputfile, const LogLine& line);
// Opens the log for appending into `fd`: log_unopenable when it cannot be opened.
ExitStatus open_log(const char* outputfile, int& fd);
// Writes the whole line to the log open as `fd` with one writev: log_write_failed when it did not
// reach the file whole. Signals are held back for the write unless the caller holds them for
// longer (the batch runner holds them for its whole run and takes them between lines).
enum class SignalsDuringWrite : std::uint8_t { hold, held_by_caller };
ExitStatus write_log_line(int fd, const LogLine& line,
                          SignalsDuringWrite signals = SignalsDuringWrite::hold);

// The line's bytes as the parts of that one writev (pointing into `line` and its paths), for a
// caller that gathers several lines into one write.
struct LogLineParts {
  std::array<iovec, 8> parts{};
  int count = 0;
  std::size_t length = 0;
};
LogLineParts log_line_parts(const LogLine& line);
// One writev of `parts` (`length` bytes in all): log_write_failed unless all of it was written.
ExitStatus write_log_parts(int fd, const iovec* parts, int count, std::size_t length,
                           SignalsDuringWrite signals);
// Closes the log after a write that gave `written`: log_write_failed when the close fails.
ExitStatus close_log(int fd, ExitStatus written);

}  // namespace qor4
