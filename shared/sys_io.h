// The programs' only doorway to the operating system. Every system call they make goes through
// these wrappers, so that tests can see and fail each one.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>

#include <dirent.h>
#include <spawn.h>

#include <array>
#include <csignal>
#include <cstddef>

namespace qor4::sys {

// Each returns what the system call of the same name returns (-1 on failure).
int open_for_reading(const char* path);
int open_for_appending(const char* path);  // created when missing, never truncated
// Created when missing; an existing file is written over from its start, not truncated: on ext4
// a truncation costs a journal transaction (about 0.15 ms), an overwrite in place almost nothing.
int open_for_replacing(const char* path);
ssize_t read(int fd, void* buffer, std::size_t size);
off_t seek_from_start(int fd, off_t position);
ssize_t write(int fd, const void* buffer, std::size_t size);
ssize_t writev(int fd, const struct iovec* parts, int count);
int close(int fd);
int truncate_to(int fd, off_t size);  // ftruncate
// pthread_sigmask: hold back every signal that can be held from the calling thread, saving its
// mask in `previous`; put it back.
int hold_signals(sigset_t& previous);
int restore_signals(const sigset_t& previous);
// sigtimedwait without waiting: takes `signal` when it is pending for this thread or the process
// (returns it), or returns -1 when it is not.
int take_pending_signal(int signal);
// fstat; mmap of `size` bytes from the start, read-only and private (MAP_FAILED on failure);
// munmap; sigaction, to set an action or only to read it.
int file_status(int fd, struct stat& status);
void* map_for_reading(int fd, std::size_t size);
int unmap(void* address, std::size_t size);
int set_signal_action(int signal, const struct sigaction& action, struct sigaction& previous);
int get_signal_action(int signal, struct sigaction& current);
// getrlimit(RLIMIT_NOFILE): the most descriptors the process may hold open.
int descriptor_limit(struct rlimit& limit);

// The batch's further calls, each what the system call of the same name returns: open with the
// caller's flags (and mode, for O_CREAT), pread, pwrite, stat, fstatfs, truncate, rename, unlink.
int open_with_flags(const char* path, int flags, mode_t mode = 0);
ssize_t read_at(int fd, void* buffer, std::size_t size, off_t position);
ssize_t write_at(int fd, const void* buffer, std::size_t size, off_t position);
int path_status(const char* path, struct stat& status);
int link_status(const char* path, struct stat& status);  // lstat
// readlink: the bytes of the link's target, not NUL-terminated.
ssize_t read_link(const char* path, char* buffer, std::size_t size);
int filesystem_status(int fd, struct statfs& status);
int path_filesystem_status(const char* path, struct statfs& status);  // statfs
int truncate_path(const char* path, off_t size);
int rename_path(const char* from, const char* to);
int remove_path(const char* path);
// flock(LOCK_EX | LOCK_NB): takes the file's lock or fails at once (EWOULDBLOCK when it is held).
int lock_exclusive_now(int fd);
// fcntl(F_GETFD): the descriptor's flags (FD_CLOEXEC), -1 (EBADF) when it is not open.
int descriptor_flags(int fd);
// getpid, which cannot fail (so no failure is injected).
pid_t process_id();

// fcntl(F_GETFL): the descriptor's access mode and status flags, -1 (EBADF) when it is not open.
int descriptor_status_flags(int fd);

// Makes descriptors 0, 1 and 2 open, before the process opens anything else, so that no file it
// opens gets one of their numbers (a program started with one closed would otherwise write its
// messages into it). Each that is closed is opened on /dev/null the other way round (0 for
// writing only, 1 and 2 for reading only) and close-on-exec: a read of standard input or a write
// of standard output or error then fails with EBADF, as on the closed descriptor, and a child
// process still starts without it. 0, or -1 (errno set) when one cannot be opened.
int open_closed_standard_descriptors();

// Whether `fd` is open for writing: false for a closed standard output made open as above.
bool is_writable_descriptor(int fd);

// access(2): whether the caller may `mode` (R_OK, W_OK, X_OK) the file, without opening it.
int access_path(const char* path, int mode);

// Writes all `size` bytes with as many writes as it takes, retrying a write that a signal
// interrupted: 0, or -1 with the errno of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, const void* buffer, std::size_t size);

// writev with every signal that can be held held back from the calling thread, so that no signal
// ends the write part way (SIGKILL cannot be held). Built from the wrappers above; returns what
// writev returns, with its errno.
ssize_t writev_with_signals_held(int fd, const struct iovec* parts, int count);

// The batch's waits for input and stop signals together: pthread_sigmask(SIG_BLOCK) of `set`,
// saving the mask in `previous` (0 or -1); ppoll for input on `fd` (-1: none) with `mask` in
// force while it waits, for at most `timeout` (null: no limit).
int block_signals(const sigset_t& set, sigset_t& previous);
int wait_for_input(int fd, const struct timespec* timeout, const sigset_t& mask);

// The tools' folder walks, scratch folders and child processes (qor4_eval, qor4_inspect); each
// returns what the call it names returns, with its errno.
int open_at(int folder, const char* path, int flags);  // openat
DIR* open_folder_stream(int fd);                       // fdopendir: the stream owns `fd`
// readdir: the next entry, or null at the end (errno untouched) or on failure (errno set).
const struct dirent* next_folder_entry(DIR* folder);
int close_folder_stream(DIR* folder);                                         // closedir
int status_at(int folder, const char* name, struct stat& status, int flags);  // fstatat
int make_folder(const char* path, mode_t mode);                               // mkdir
int remove_folder(const char* path);                                          // rmdir
char* make_scratch_folder(char* pattern);                                     // mkdtemp
int make_pipe(std::array<int, 2>& fds, int flags);                            // pipe2
// posix_spawn: 0, or the error number (errno untouched, as posix_spawn does).
int spawn(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
          char* const* argv, char* const* envp);
pid_t wait_for_process(pid_t pid, int& status);  // waitpid, no options

}  // namespace qor4::sys
