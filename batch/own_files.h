// The batch's own files: the manifest, the journal, the status file and the explain file, told
// apart by device and inode. No line may write one of them (it would be emptied or written into,
// and the batch read or record the wrong bytes), nor read the status or explain file (which the
// batch empties and writes as it runs); a line that would ends the batch before its effects.
#pragma once

#include <cstdint>
#include <optional>

#include "batch/file_facts.h"
#include "batch/line_result.h"

namespace qor4::batch {

struct OwnFiles {
  enum class Which : std::uint8_t { none, manifest, journal, status_file, explain_file };

  // Each absent when not asked for, or when it cannot be looked at.
  std::optional<FileKey> manifest;
  std::optional<FileKey> journal;
  std::optional<FileKey> status_file;
  std::optional<FileKey> explain_file;

  // Which of them the file `key` is.
  [[nodiscard]] Which which(const FileKey& key) const {
    return key == journal        ? Which::journal
           : key == manifest     ? Which::manifest
           : key == status_file  ? Which::status_file
           : key == explain_file ? Which::explain_file
                                 : Which::none;
  }
  // The failure of a line that would write the file `key` (its template or log), or none.
  [[nodiscard]] BatchFailure written_as(const FileKey& key) const {
    switch (which(key)) {
      case Which::journal:
        return BatchFailure::writes_journal;
      case Which::manifest:
        return BatchFailure::writes_manifest;
      case Which::status_file:
        return BatchFailure::writes_status_file;
      case Which::explain_file:
        return BatchFailure::writes_explain_file;
      case Which::none:
        break;
    }
    return BatchFailure::none;
  }
  // The failure of a line that would read the file `key`, or none.
  [[nodiscard]] BatchFailure read_as(const FileKey& key) const {
    const Which file = which(key);
    return file == Which::status_file    ? BatchFailure::reads_status_file
           : file == Which::explain_file ? BatchFailure::reads_explain_file
                                         : BatchFailure::none;
  }
  [[nodiscard]] bool has_report_files() const {
    return status_file.has_value() || explain_file.has_value();
  }
};

}  // namespace qor4::batch
