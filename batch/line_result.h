// What running one manifest line gave: its exit status and, when it is not 0, what explains it.
#pragma once

#include <cstdint>

#include "batch/file_role.h"
#include "shared/status.h"

namespace qor4::batch {

// A failure of the batch itself, which ends it (exit 2), as against a line's own exit status;
// writes_journal (writes_status_file, writes_explain_file, writes_manifest): the line's template
// or log is the journal (the status file, the explain file, the manifest); reads_status_file
// (reads_explain_file): the line's configuration, image or template read is the status file (the
// explain file). failed_role says which.
enum class BatchFailure : std::uint8_t {
  none,
  standard_output,
  journal,
  writes_journal,
  writes_status_file,
  writes_explain_file,
  writes_manifest,
  reads_status_file,
  reads_explain_file
};

struct LineResult {
  ExitStatus status = ExitStatus::ok;  // the line's exit status, when `failure` is none
  // The status already waits in the output, held until its log line's group is written.
  bool status_held = false;
  BatchFailure failure = BatchFailure::none;
  FileRole failed_role = FileRole::none;  // whose file failed, for a status other than ok
  int saved_errno = 0;  // the errno the failing step left (image_refused: see reader_status)
  ReaderStatus reader_status = ReaderStatus::ok;  // the image's, when it was measured
};

}  // namespace qor4::batch
