// `qor4_batch check`: a dry run of a manifest. It runs every line, in order, through its
// program's own step order (run_enrolment, run_matching) over a model of the files (file_model.h)
// that answers each step from the filesystem as it is and from what the lines before it did
// (templates written, logs appended, in every role and by every name), and writes nothing. Every
// line it prints with a status ends with that status when the batch then runs on the same files
// with room to write; every line it does not print ends 0. A line whose result hangs on a file no
// model knows (a device, a FIFO, a socket, a process's own descriptor, or a file that such a line
// may have written) is printed with `?` in place of its status.
#pragma once

#include <string>

namespace qor4::batch {

struct CheckOptions {
  std::string manifest;  // "-": standard input
};

// Prints LINE<TAB>STATUS<TAB>REASON for each line that would not end 0 and LINE<TAB>?<TAB>REASON
// for each line whose status cannot be foreseen, then a count on standard error: 5 when some line
// would not end 0, else 0; 2 when the manifest cannot be read or standard output cannot be
// written, and, as the batch, at a line whose template or log is the manifest (by any name): the
// lines before it are printed, then the batch's message for it.
int run_check(const CheckOptions& options);

}  // namespace qor4::batch
