#include "batch/reasons.h"

#include <array>
#include <cstring>

#include "batch/file_role.h"

namespace qor4::batch {

namespace {

constexpr std::size_t kFieldCount = 5;

std::string field_count_reason(const RunLine& line) {
  std::string reason = std::to_string(line.field_count) +
                       (line.field_count == 1 ? " field" : " fields") +
                       ", not 5 (VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG)";
  if (line.field_count < kFieldCount && line.first_field.find(' ') != std::string_view::npos) {
    reason += "; the fields are separated by spaces, not TABs";
  }
  return reason;
}

// What went wrong with the file: the reader's words, the system's error, or what the status
// itself says when no call failed (a template shorter than its 4 bytes).
std::string what_failed(ExitStatus status, const LineResult& result) {
  if (status == ExitStatus::image_refused) {
    return reader_status_message(result.reader_status);
  }
  if (result.saved_errno != 0) {
    return std::strerror(result.saved_errno);
  }
  if (status == ExitStatus::template_unreadable) {
    return "holds fewer than 4 bytes";
  }
  return exit_status_message(status);
}

}  // namespace

std::string line_reason(const RunLine& line, const LineResult& result) {
  switch (line.kind) {
    case LineKind::field_count:
      return field_count_reason(line);
    case LineKind::unknown_verb:
      return "unknown verb \"" + printable(line.first_field) + "\" (enroll or match)";
    case LineKind::nul_byte:
      return "a NUL byte in the line (no path can hold one)";
    case LineKind::blank:
    case LineKind::comment:
    case LineKind::run:
      break;
  }
  return file_in_role_text(line.paths, result.failed_role) + ": " +
         what_failed(result.status, result);
}

}  // namespace qor4::batch
