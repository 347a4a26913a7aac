#include "mapped_source.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <csetjmp>
#include <csignal>
#include <cstring>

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

// Kept apart so that nothing is live across the jump but the arguments.
ReaderStatus load_catching_bus_errors(MappedSource& source, ImageStore& store) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay): jmp_buf is an array
  if (sigsetjmp(shrunk_under_mapping, 0) != 0) {
    return ReaderStatus::read_failed;
  }
  return load_tiff(source, store);
}

}  // namespace

bool MappedSource::read_item(std::span<std::uint8_t> item) {
  const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const std::size_t count = item.size() < left ? item.size() : left;
  if (count > 0) {
    std::memcpy(item.data(), bytes_.data() + position_, count);
    position_ += count;
    reached_ = position_ > reached_ ? position_ : reached_;
  }
  return !item.empty() && count == item.size();
}

bool MappedSource::seek_from_start(std::int32_t position) {
  if (position < 0) {
    return false;
  }
  position_ = static_cast<std::size_t>(position);
  return true;
}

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

bool load_tiff_from_mapping(int fd, const FileMapping& mapping, ImageStore& store,
                            ReaderStatus& status) {
  struct sigaction catch_bus_error {};
  catch_bus_error.sa_handler = on_bus_error;
  catch_bus_error.sa_flags = SA_NODEFER;
  sigemptyset(&catch_bus_error.sa_mask);
  struct sigaction saved {};
  if (sys::set_signal_action(SIGBUS, catch_bus_error, saved) != 0) {
    return false;
  }
  MappedSource source(std::span<const std::uint8_t>(mapping.bytes, mapping.size));
  status = load_catching_bus_errors(source, store);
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

namespace {

constexpr std::uintptr_t kPage = 4096;

// The store's pages are fresh at the start of a run, and each would cost a page fault (with
// allocation and zeroing) on the first row copied into it; asking for them all at once spares the
// faults. Only as many as the file could fill are asked for.
[[maybe_unused]] void prefault_pixels(ImageStore& store, std::size_t file_size) {
  const std::span<std::uint8_t> pixels(store.pixels);
  const std::size_t most = file_size < pixels.size() ? file_size : pixels.size();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page alignment of an address
  const auto address = reinterpret_cast<std::uintptr_t>(pixels.data());
  const std::size_t skip = (kPage - address % kPage) % kPage;  // to the first whole page
  if (most > skip) {
    const std::size_t whole_pages = (most - skip) / kPage * kPage;
    if (whole_pages > 0) {
      // Without it the pages fault in one by one, as they always did.
      static_cast<void>(sys::prefault_for_writing(pixels.subspan(skip).data(), whole_pages));
    }
  }
}

}  // namespace

bool load_tiff_mapped(int fd, ImageStore& store, ReaderStatus& status) {
  FileMapping mapping;
  if (!map_regular_file(fd, mapping)) {
    return false;
  }
#if !defined(QOR4_NO_PREFAULT)
  prefault_pixels(store, mapping.size);
#endif
  const bool loaded = load_tiff_from_mapping(fd, mapping, store, status);
  unmap_file(mapping);
  return loaded;
}

}  // namespace qor4
