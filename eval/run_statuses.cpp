/*
 * Reads a file of tab-separated line numbers and statuses into slots that the caller has prepared,
 * and words a status for people. Reading goes line by line and stops at the first line that is
 * malformed or does not fit the slots, with its place in the error. The slots filled before that
 * line keep their new values, so after a failure they hold a partial result.
 */
#include "eval/run_statuses.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "eval/eval_io.h"
#include "eval/line_source.h"

namespace qor4::eval {

bool read_statuses(const std::string& path, std::vector<int>& statuses, std::string& error) {
  FileLines lines;
  if (!lines.open(path, error)) {
    return false;
  }
  std::string_view line;
  std::uint64_t offset = 0;
  bool good = true;
  for (std::uint64_t number = 1;; ++number) {
    const LineSource::Next next = lines.next(line, offset);
    if (next == LineSource::Next::read_failed) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      good = false;
      break;
    }
    if (next == LineSource::Next::end) {
      break;
    }
    const std::size_t tab = line.find('\t');
    std::uint64_t manifest_line = 0;
    int status = 0;
    const char* text_end = line.data() + line.size();
    // Without a tab, min() clamps npos to the line's length, so the parse stays inside the line.
    // In "12<TAB>4" the tab is at 2, and this reads 12 up to it.
    const auto first =
        std::from_chars(line.data(), line.data() + std::min(tab, line.size()), manifest_line);
    const auto second = tab == std::string_view::npos
                            ? first
                            : std::from_chars(line.data() + tab + 1, text_end, status);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // The pointer tests demand that each number fills its field: "12x<TAB>4" stops at the x and is
    // refused, as is "12<TAB>4 " with its trailing space. Testing npos first keeps the tab from
    // being used as an offset when there is none. A negative status parses as an int, so it is
    // refused here; stored, -1 or -2 would read as a slot marker.
    if (tab == std::string_view::npos || first.ec != std::errc() ||
        first.ptr != line.data() + tab || second.ec != std::errc() || second.ptr != text_end ||
        manifest_line == 0 || status < 0) {
      error = where + "not a LINE<TAB>STATUS line";
      good = false;
      break;
    }
    if (manifest_line >= statuses.size()) {
      error = where + "a status for line " + std::to_string(manifest_line) +
              ", past the manifest's end (it has " + std::to_string(statuses.size() - 1) +
              " lines): the statuses of another manifest";
      good = false;
      break;
    }
    if (statuses[manifest_line] == kTakesNoStatus) {
      error = where + "a status for line " + std::to_string(manifest_line) +
              ", an empty line or a comment of the manifest (the batch gives it none): the "
              "statuses of another manifest";
      good = false;
      break;
    }
    statuses[manifest_line] = status;  // after a resume the last one counts
  }
  return good;
}

std::string reason_of(int status) {
  switch (status) {
    case 1:
      return "status 1: usage (a malformed line)";
    case 2:
      return "status 2: configuration file not readable";
    case 3:
      return "status 3: result log not writable";
    case 4:
      return "status 4: image file not readable";
    case 5:
      return "status 5: template file not readable";
    case 6:
      return "status 6: image refused by the reader";
    case 7:
      return "status 7: template file not writable";
    case 8:
      return "status 8: result line not written";
    // Other numbers, 0 included, are given without a reason.
    default:
      return "status " + std::to_string(status);
  }
}

}  // namespace qor4::eval
