#include "shared/mapped_source.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <csetjmp>
#include <csignal>

#include "shared/byte_source.h"
#include "shared/sys_io.h"

namespace qor4 {

namespace {

// The reader's positions are signed 32-bit and its largest item is a directory of 65,535
// entries, so it never reaches past this; a longer file is mapped only this far.
constexpr std::size_t kReachableBytes = (std::size_t{1} << 31) + (std::size_t{1} << 20);

// The bus-error guard. SIGBUS comes from touching a mapped page the file no longer has. Its
// handler is installed once per process and stays: installing and restoring it around every read
// would race between threads. A bus error on a thread that is inside a guarded read jumps back
// to that read's start, on that thread; any other bus error is handed to what SIGBUS did before.
struct GuardedRead {
  sigjmp_buf start{};
  volatile std::sig_atomic_t armed = 0;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one per thread by design
thread_local GuardedRead guarded_read;
// What SIGBUS did before the guard: written once, before the handler is installed, and only read
// afterwards.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): process-wide by nature
struct sigaction bus_error_before_guard {};

// A bus error outside a guarded read: what SIGBUS did before the guard. A handler of its own is
// called; otherwise the default action is restored and the signal comes again: a fault repeats
// when its instruction runs again, and a signal that was sent is raised once more. An ignored
// SIGBUS cannot be ignored for a fault, so it ends the process too, as the kernel would.
void hand_on_bus_error(int signal, siginfo_t* info, void* context) {
  const struct sigaction& before = bus_error_before_guard;
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-cstyle-cast,performance-no-int-to-ptr): SIG_DFL's
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  static_cast<void>(std::signal(signal, SIG_DFL));
  if (info == nullptr || info->si_code <= 0) {
    static_cast<void>(raise(signal));
  }
}

// Installed with SA_NODEFER, so that SIGBUS is not held while the handler runs. The jump restores
// the mask saved where the guarded read began all the same: an instrumented build's own handler
// (ThreadSanitizer's) may hold signals around this one, and a bus error raised while SIGBUS is
// held ends the process.
void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (guarded_read.armed != 0) {
    guarded_read.armed = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay): jmp_buf is an array
    siglongjmp(guarded_read.start, 1);
  }
  hand_on_bus_error(signal, info, context);
}

bool install_guard() {
  struct sigaction guard {};
  guard.sa_sigaction = on_bus_error;
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&guard.sa_mask);
  // What SIGBUS did before is read first, so that the handler never runs without it.
  struct sigaction before {};
  struct sigaction unused {};
  if (sys::get_signal_action(SIGBUS, before) != 0) {
    return false;
  }
  bus_error_before_guard = before;
  return sys::set_signal_action(SIGBUS, guard, unused) == 0;
}

// The first call installs the guard, once for every thread of the process.
bool guard_installed() {
  static const bool installed = install_guard();
  return installed;
}

// Kept apart so that nothing is live across the jump but the arguments. The sum reads the rows in
// the mapping, so it runs inside the guard too.
Measurement measure_catching_bus_errors(MemorySource& source, ImageWorkspace& workspace) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay): jmp_buf is an array
  if (sigsetjmp(guarded_read.start, 1) != 0) {
    return {ReaderStatus::incomplete, {}};
  }
  guarded_read.armed = 1;
  const Measurement measured = measure_tiff(source, workspace);
  guarded_read.armed = 0;
  return measured;
}

}  // namespace

bool map_regular_file(int fd, FileMapping& mapping) {
  struct stat file {};
  if (sys::file_status(fd, file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0) {
    return false;
  }
  const auto file_size = static_cast<std::uint64_t>(file.st_size);
  const std::size_t size =
      file_size < kReachableBytes ? static_cast<std::size_t>(file_size) : kReachableBytes;
  void* const address = sys::map_for_reading(fd, size);
  if (address == MAP_FAILED) {
    return false;
  }
  mapping.bytes = static_cast<const std::uint8_t*>(address);
  mapping.size = size;
  return true;
}

void unmap_file(const FileMapping& mapping) {
  // The mapping is read-only: nothing is lost if it cannot be removed before the run ends.
  static_cast<void>(sys::unmap(const_cast<std::uint8_t*>(mapping.bytes), mapping.size));  // NOLINT
}

std::optional<Measurement> measure_from_mapping(int fd, const FileMapping& mapping,
                                                ImageWorkspace& workspace) {
  if (!guard_installed()) {
    return std::nullopt;
  }
#if defined(QOR4_COPY_MAPPED_ROWS)
  constexpr auto kItems = MemorySource::Items::copied;  // a benchmark variant that copies the rows
#else
  constexpr auto kItems = MemorySource::Items::lent;  // the mapping outlives the sum
#endif
  MemorySource source(std::span<const std::uint8_t>(mapping.bytes, mapping.size), kItems);
  Measurement measured = measure_catching_bus_errors(source, workspace);
  if (measured.status == ReaderStatus::ok) {
    struct stat now {};
    if (sys::file_status(fd, now) != 0 ||
        static_cast<std::uint64_t>(now.st_size) < source.bytes_reached()) {
      measured = {ReaderStatus::incomplete, {}};
    }
  }
  return measured;
}

std::optional<Measurement> measure_mapped(int fd, ImageWorkspace& workspace) {
  FileMapping mapping;
  if (!map_regular_file(fd, mapping)) {
    return std::nullopt;
  }
  const std::optional<Measurement> measured = measure_from_mapping(fd, mapping, workspace);
  workspace.store.pixels = {};
  unmap_file(mapping);
  return measured;
}

}  // namespace qor4
