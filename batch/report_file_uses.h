// The status file and the explain file are the batch's own outputs: opening them creates and
// empties them, so no line may name one of them, in any role. With a manifest that is a regular
// file every line is looked at for such a path before they are opened.
#pragma once

#include <cstdint>
#include <string>

#include "batch/file_role.h"

namespace qor4::batch {

// The first line naming the status file or the explain file: its number (0: none), the path's
// role and which of the two files it is.
struct ReportFileUse {
  std::uint64_t line = 0;
  FileRole role = FileRole::none;
  bool status_file = false;
};

// Reads the manifest open as `fd` (a regular file) from its start, and seeks back to it, for the
// first line one of whose paths names the file `status_file` or `explain_file` names (empty: not
// asked for), an existing one or one that an open would create. False (errno set) when the
// manifest cannot be read.
bool find_report_file_use(int fd, const std::string& status_file, const std::string& explain_file,
                          ReportFileUse& found);

// The message that ends the batch before line `line` writes one of its own files as its template
// or log (`role`): `file` says which ("manifest m.tsv", "journal j").
std::string writes_own_file_text(std::uint64_t line, const std::string& file, FileRole role);

}  // namespace qor4::batch
