#include "mapped_source.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <csetjmp>
#include <csignal>

#include "byte_source.h"
#include "sys_io.h"
#include "tiff_reader.h"

namespace qor4 {

namespace {

// The reader's positions are signed 32-bit and its largest item is a directory of 65,535
// entries, so it never reaches past this; a longer file is mapped only this far.
constexpr std::size_t kReachableBytes = (std::size_t{1} << 31) + (std::size_t{1} << 20);

sigjmp_buf shrunk_under_mapping;

// SIGBUS comes from touching a mapped page the file no longer has. The handler is installed with
// SA_NODEFER, so jumping out leaves the signal mask as it was and needs no system call.
void on_bus_error(int /*signal*/) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay): jmp_buf is an array
  siglongjmp(shrunk_under_mapping, 1);
}

// Kept apart so that nothing is live across the jump but the arguments. The sum reads the rows in
// the mapping, so it runs inside the guard too.
ReaderStatus measure_catching_bus_errors(MemorySource& source, ImageStore& store,
                                         GrayLevel& level) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay): jmp_buf is an array
  if (sigsetjmp(shrunk_under_mapping, 0) != 0) {
    return ReaderStatus::read_failed;
  }
  const ReaderStatus status = load_tiff(source, store);
  if (status == ReaderStatus::ok) {
    level = compute_gray_level(store);
  }
  return status;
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

bool measure_from_mapping(int fd, const FileMapping& mapping, ImageStore& store,
                          ReaderStatus& status, GrayLevel& level) {
  struct sigaction catch_bus_error {};
  catch_bus_error.sa_handler = on_bus_error;
  catch_bus_error.sa_flags = SA_NODEFER;
  sigemptyset(&catch_bus_error.sa_mask);
  struct sigaction saved {};
  if (sys::set_signal_action(SIGBUS, catch_bus_error, saved) != 0) {
    return false;
  }
#if defined(QOR4_COPY_MAPPED_ROWS)
  constexpr auto kItems = MemorySource::Items::copied;  // a benchmark variant that copies the rows
#else
  constexpr auto kItems = MemorySource::Items::lent;  // the mapping outlives the sum
#endif
  MemorySource source(std::span<const std::uint8_t>(mapping.bytes, mapping.size), kItems);
  status = measure_catching_bus_errors(source, store, level);
  struct sigaction replaced {};
  static_cast<void>(sys::set_signal_action(SIGBUS, saved, replaced));
  if (status == ReaderStatus::ok) {
    struct stat now {};
    if (sys::file_status(fd, now) != 0 ||
        static_cast<std::uint64_t>(now.st_size) < source.bytes_reached()) {
      status = ReaderStatus::read_failed;
    }
  }
  return true;
}

bool measure_mapped(int fd, ImageStore& store, ReaderStatus& status, GrayLevel& level) {
  FileMapping mapping;
  if (!map_regular_file(fd, mapping)) {
    return false;
  }
  const bool measured = measure_from_mapping(fd, mapping, store, status, level);
  store.pixels = {};
  unmap_file(mapping);
  return measured;
}

}  // namespace qor4
