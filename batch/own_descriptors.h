// Paths that name one of the process's own descriptors (/dev/fd/N and its kin). A line of the
// batch runs as a process would, and a process does not have the descriptors the batch opened
// itself (manifest, journal, open logs, images being measured): through such a path a line must
// not reach them.
#pragma once

namespace qor4::batch {

// True when `path` names descriptor N of this process in one of the forms /dev/fd/N,
// /dev/stdin|stdout|stderr, /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N or
// /proc/PID|self/task/TID/fd/N (PID this process; repeated slashes and "." parts allowed), and
// N is not a descriptor a child process would inherit: not open, or close-on-exec. Every
// descriptor the batch opens is close-on-exec, so those open without it are the ones it was
// started with. Opening such a path in a child process fails with ENOENT.
[[nodiscard]] bool names_own_descriptor(const char* path);
// True when `path` has one of those forms, whatever the descriptor, which is not looked at (a
// path for which this is false names no descriptor of the batch's own).
[[nodiscard]] bool may_name_descriptor(const char* path);

}  // namespace qor4::batch
