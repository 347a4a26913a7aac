// The result log: one line per completed run, appended with a single write so that the lines of
// runs sharing a log never interleave.
//   enrolment: "<imagefile> <templatefile> <OK|FAIL>\n"
//   matching:  "<imagefile> <templatefile> <OK|FAIL> <score as %8.6f>\n"
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "outcome.h"
#include "run_paths.h"
#include "status.h"

namespace qor4 {

// The score as printf's "%8.6f" writes it, except that a NaN always prints as "nan" (never
// "-nan"). Returns the characters used in `out`.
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

}  // namespace qor4
