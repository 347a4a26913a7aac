// The words that say why a line did not end 0: which field count or verb was wrong, the system's
// error for a file that could not be opened or written, the reader's own words for a refused
// image, and which file it was. For --explain and the summary; they change nothing a line does.
#pragma once

#include <string>
#include <string_view>

#include "batch/line_result.h"
#include "manifest/manifest.h"
#include "manifest/printable.h"

namespace qor4::batch {

// Why `line` ended with `result.status` (not ok). One line of text, without TAB or LF: bytes of
// a path that are not printable are written as \xHH (a CR as \r).
std::string line_reason(const RunLine& line, const LineResult& result);

}  // namespace qor4::batch
