// How one inspected file is reported: a line of text, or a JSON object.
#pragma once

#include <string>

#include "inspect/fix.h"
#include "inspect/inspection.h"
#include "shared/result_log.h"

namespace qor4::inspect {

struct FileReport {
  std::string path;
  bool unreadable = false;  // the file could not be read at all
  std::string read_error;
  Inspection found;
  bool fix_attempted = false;
  std::string fix_output;  // where the copy goes
  FixResult fix;
};

// "PATH | verdict[: reason] | status 0: image loaded | WxH | rows from P | sum, quotient, mean |
// outcomes | what the file is[ | fixed: OUT]"; a refused file reads
// "PATH | refused (programs exit 6): the reader's reason[: what in the file caused it] | ...".
std::string text_line(const FileReport& report);
std::string json_object(const FileReport& report);

}  // namespace qor4::inspect
