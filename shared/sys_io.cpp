/*
 * Wraps the system calls the programs use so that a test can make a chosen one fail. A wrapper
 * first asks inject_failure() and, when told to fail, returns the call's own failure value without
 * making the call; otherwise it makes the call once and passes the result on. The longer
 * functions, such as write_all and writev_with_signals_held, are built from these wrappers, so
 * each call inside them can fail separately. Callers read errno for the reason, so these functions
 * keep or set it with care.
 */
#include "shared/sys_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shared/fault_injection.h"

namespace qor4::sys {

namespace {
// Files the programs create get the usual rw-rw-rw- less the caller's umask.
constexpr mode_t kCreateMode = 0666;
}  // namespace

int open_for_reading(const char* path) {
  if (inject_failure()) {
    return -1;
  }
  // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
  // path from becoming the controlling terminal.
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

int open_for_appending(const char* path) {
  if (inject_failure()) {
    return -1;
  }
  // O_APPEND moves each write to the current end of the file, so processes sharing a log do not
  // overwrite each other's lines.
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kCreateMode);
}

int open_for_replacing(const char* path) {
  if (inject_failure()) {
    return -1;
  }
  // Without O_TRUNC an existing file keeps its old bytes: 4 bytes written over a 10-byte file
  // leave the last 6 until the length is cut.
  return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kCreateMode);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::read(fd, buffer, size);
}

off_t seek_from_start(int fd, off_t position) {
  if (inject_failure()) {
    return -1;
  }
  return ::lseek(fd, position, SEEK_SET);
}

// Called from write_all below too: kept out of line for the same reason as writev.
[[gnu::noinline]] ssize_t write(int fd, const void* buffer, std::size_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::write(fd, buffer, size);
}

// writev, hold_signals and restore_signals are called from writev_with_signals_held below too:
// kept out of line there, so that a fault-injection trace names each call by its own wrapper.
[[gnu::noinline]] ssize_t writev(int fd, const struct iovec* parts, int count) {
  if (inject_failure()) {
    return -1;
  }
  return ::writev(fd, parts, count);
}

int close(int fd) {
  if (inject_failure()) {
    return -1;
  }
  return ::close(fd);
}

int truncate_to(int fd, off_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::ftruncate(fd, size);
}

[[gnu::noinline]] int hold_signals(sigset_t& previous) {
  if (inject_failure()) {
    return -1;
  }
  sigset_t all;
  sigfillset(&all);
  // pthread_sigmask returns the error instead of setting errno.
  return ::pthread_sigmask(SIG_BLOCK, &all, &previous) == 0 ? 0 : -1;
}

[[gnu::noinline]] int restore_signals(const sigset_t& previous) {
  if (inject_failure()) {
    return -1;
  }
  return ::pthread_sigmask(SIG_SETMASK, &previous, nullptr) == 0 ? 0 : -1;
}

// The signal must already be blocked, or it would be delivered instead of waiting here. The zero
// timeout makes the call return at once, with -1 and EAGAIN when none is pending.
[[gnu::noinline]] int take_pending_signal(int signal) {
  if (inject_failure()) {
    return -1;
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  const struct timespec no_wait {};
  return ::sigtimedwait(&only, nullptr, &no_wait);
}

int file_status(int fd, struct stat& status) {
  if (inject_failure()) {
    return -1;
  }
  return ::fstat(fd, &status);
}

// Failure is MAP_FAILED, not null. A mapping outlives the closing of fd and ends with unmap; a
// size of 0 is refused.
void* map_for_reading(int fd, std::size_t size) {
  if (inject_failure()) {
    return MAP_FAILED;
  }
  return ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
}

int unmap(void* address, std::size_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::munmap(address, size);
}

int set_signal_action(int signal, const struct sigaction& action, struct sigaction& previous) {
  if (inject_failure()) {
    return -1;
  }
  return ::sigaction(signal, &action, &previous);
}

int get_signal_action(int signal, struct sigaction& current) {
  if (inject_failure()) {
    return -1;
  }
  return ::sigaction(signal, nullptr, &current);
}

int descriptor_limit(struct rlimit& limit) {
  if (inject_failure()) {
    return -1;
  }
  return ::getrlimit(RLIMIT_NOFILE, &limit);
}

int open_with_flags(const char* path, int flags, mode_t mode) {
  if (inject_failure()) {
    return -1;
  }
  return ::open(path, flags, mode);  // NOLINT(cppcoreguidelines-pro-type-vararg): open(2)
}

ssize_t read_at(int fd, void* buffer, std::size_t size, off_t position) {
  if (inject_failure()) {
    return -1;
  }
  return ::pread(fd, buffer, size, position);
}

// The file offset does not move. On Linux a descriptor opened with O_APPEND ignores `position` and
// writes at the end.
ssize_t write_at(int fd, const void* buffer, std::size_t size, off_t position) {
  if (inject_failure()) {
    return -1;
  }
  return ::pwrite(fd, buffer, size, position);
}

int path_status(const char* path, struct stat& status) {
  if (inject_failure()) {
    return -1;
  }
  return ::stat(path, &status);
}

int link_status(const char* path, struct stat& status) {
  if (inject_failure()) {
    return -1;
  }
  return ::lstat(path, &status);
}

// The result is a length and no terminating zero is written. A length equal to `size` may mean
// that the target was cut short.
ssize_t read_link(const char* path, char* buffer, std::size_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::readlink(path, buffer, size);
}

int path_filesystem_status(const char* path, struct statfs& status) {
  if (inject_failure()) {
    return -1;
  }
  return ::statfs(path, &status);
}

int filesystem_status(int fd, struct statfs& status) {
  if (inject_failure()) {
    return -1;
  }
  return ::fstatfs(fd, &status);
}

int truncate_path(const char* path, off_t size) {
  if (inject_failure()) {
    return -1;
  }
  return ::truncate(path, size);
}

int rename_path(const char* from, const char* to) {
  if (inject_failure()) {
    return -1;
  }
  return ::rename(from, to);
}

int remove_path(const char* path) {
  if (inject_failure()) {
    return -1;
  }
  return ::unlink(path);
}

int access_path(const char* path, int mode) {
  if (inject_failure()) {
    return -1;
  }
  return ::access(path, mode);
}

// Fails at once with EWOULDBLOCK when another open of the file holds the lock. The lock belongs to
// the open file, and goes when its last descriptor is closed.
int lock_exclusive_now(int fd) {
  if (inject_failure()) {
    return -1;
  }
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

int descriptor_flags(int fd) {
  if (inject_failure()) {
    return -1;
  }
  return ::fcntl(fd, F_GETFD);  // NOLINT(cppcoreguidelines-pro-type-vararg): fcntl(2)
}

int descriptor_status_flags(int fd) {
  if (inject_failure()) {
    return -1;
  }
  return ::fcntl(fd, F_GETFL);  // NOLINT(cppcoreguidelines-pro-type-vararg): fcntl(2)
}

// A process started with descriptor 1 closed would get that number from its next open, and text
// meant for standard output would land in that file. Filling 0, 1 and 2 in rising order prevents
// this.
int open_closed_standard_descriptors() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (descriptor_flags(fd) >= 0) {
      continue;
    }
    if (errno != EBADF) {
      return -1;
    }
    // The lower numbers are open, so an open takes this one.
    const int access = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    // The access is the reverse of the normal use, so reading descriptor 0 or writing 1 or 2 still
    // fails with EBADF, as it would on a closed descriptor.
    const int opened = open_with_flags("/dev/null", access | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) {
      return -1;
    }
    if (opened != fd) {
      static_cast<void>(sys::close(opened));
      // Set after the close, which may change errno itself.
      errno = EBADF;
      return -1;
    }
  }
  return 0;
}

bool is_writable_descriptor(int fd) {
  const int flags = descriptor_status_flags(fd);
  // O_RDONLY is 0 on Linux and has no bit to test, so the access mode is masked out and compared.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

pid_t process_id() {
  return ::getpid();
}

// Continues after a short write: if 4 of 10 bytes are taken, the next call starts at byte 4 with 6
// left. On failure part of the buffer may already be written. A size of 0 succeeds without a call.
int write_all(int fd, const void* buffer, std::size_t size) {
  const auto* next = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t written = sys::write(fd, next, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (written == 0) {
        // A write that returns 0 sets no errno, so one is supplied for the caller.
        errno = EIO;
      }
      return -1;
    }
    next += written;  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): within `buffer`
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

ssize_t writev_with_signals_held(int fd, const struct iovec* parts, int count) {
  sigset_t previous;
  const bool held = hold_signals(previous) == 0;
  const ssize_t written = sys::writev(fd, parts, count);
  const int write_error = errno;
  // `previous` was never filled in, so there is no mask to restore; the write itself went ahead
  // unprotected.
  if (!held) {
    return written;
  }
  // A write past the file size limit fails with EFBIG and raises SIGXFSZ, whose default action
  // would end the process before it reports the failure. The signal it raised is taken while it
  // is still held, so that the caller learns of the failure and goes on; where it cannot be taken,
  // the signals stay held (a program ends soon after, and reports the failure first).
  bool restore = true;
  // If the caller already had SIGXFSZ blocked, restoring its mask cannot deliver the signal, so it
  // is left pending for the caller.
  if (written < 0 && write_error == EFBIG && sigismember(&previous, SIGXFSZ) == 0) {
    const int taken = take_pending_signal(SIGXFSZ);
    restore = taken == SIGXFSZ || (taken < 0 && errno == EAGAIN);  // EAGAIN: none was raised
  }
  if (restore) {
    static_cast<void>(restore_signals(previous));
  }
  // Taking the signal and restoring the mask may both change errno, which must still describe the
  // write.
  errno = write_error;
  return written;
}

int block_signals(const sigset_t& set, sigset_t& previous) {
  if (inject_failure()) {
    return -1;
  }
  return ::pthread_sigmask(SIG_BLOCK, &set, &previous) == 0 ? 0 : -1;
}

int wait_for_input(int fd, const struct timespec* timeout, const sigset_t& mask) {
  if (inject_failure()) {
    return -1;
  }
  pollfd input{fd, POLLIN, 0};
  // ppoll installs `mask` only for the wait and in one step, so a signal blocked until then cannot
  // slip in between a caller's check and the wait. With a negative fd no descriptor is watched,
  // and only a signal or the timeout ends the wait; a null timeout sets no limit.
  return ::ppoll(&input, fd < 0 ? 0 : 1, timeout, &mask);
}

int open_at(int folder, const char* path, int flags) {
  if (inject_failure()) {
    return -1;
  }
  // No mode is passed, so `flags` must not contain O_CREAT.
  return ::openat(folder, path, flags);  // NOLINT(cppcoreguidelines-pro-type-vararg): openat(2)
}

// On success the stream owns fd, and close_folder_stream closes both; on failure fd still belongs
// to the caller.
DIR* open_folder_stream(int fd) {
  if (inject_failure()) {
    return nullptr;
  }
  return ::fdopendir(fd);
}

// Null means either the end or an error, so a caller that must tell them apart clears errno first.
// The entry may be overwritten by the next call on the same stream.
const struct dirent* next_folder_entry(DIR* folder) {
  if (inject_failure()) {
    return nullptr;
  }
  // readdir_r is deprecated; readdir is safe on a stream that no other thread reads.
  // cppcheck-suppress readdirCalled
  return ::readdir(folder);
}

int close_folder_stream(DIR* folder) {
  if (inject_failure()) {
    ::closedir(folder);  // the stream is freed whatever the answer
    return -1;
  }
  return ::closedir(folder);
}

int status_at(int folder, const char* name, struct stat& status, int flags) {
  if (inject_failure()) {
    return -1;
  }
  return ::fstatat(folder, name, &status, flags);
}

int make_folder(const char* path, mode_t mode) {
  if (inject_failure()) {
    return -1;
  }
  return ::mkdir(path, mode);
}

int remove_folder(const char* path) {
  if (inject_failure()) {
    return -1;
  }
  return ::rmdir(path);
}

// `pattern` must be writable and end in XXXXXX, which is replaced in place by the name created.
char* make_scratch_folder(char* pattern) {
  if (inject_failure()) {
    return nullptr;
  }
  return ::mkdtemp(pattern);
}

int make_pipe(std::array<int, 2>& fds, int flags) {
  if (inject_failure()) {
    return -1;
  }
  return ::pipe2(fds.data(), flags);
}

int spawn(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
          char* const* argv, char* const* envp) {
  if (inject_failure()) {
    // posix_spawn returns the error number itself instead of -1, so an injected failure does the
    // same.
    return errno;
  }
  return ::posix_spawn(&pid, path, actions, nullptr, argv, envp);
}

pid_t wait_for_process(pid_t pid, int& status) {
  if (inject_failure()) {
    return -1;
  }
  // The value put in `status` is encoded and needs WIFEXITED and its companions to read. A signal
  // handler can interrupt the wait, which then gives -1 with EINTR.
  return ::waitpid(pid, &status, 0);
}

}  // namespace qor4::sys
