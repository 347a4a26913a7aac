// A regular file read through a read-only mapping: the reader's items are copied straight out of
// the page cache, with no read or seek system call per item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "image_store.h"
#include "status.h"

namespace qor4 {

// Bytes of a mapping, read like MemorySource, remembering how far into the file a read reached.
class MappedSource final : public ByteSource {
 public:
  explicit MappedSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read_item(std::span<std::uint8_t> item) override;
  bool seek_from_start(std::int32_t position) override;
  [[nodiscard]] std::size_t bytes_reached() const { return reached_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t reached_ = 0;
};

// A whole regular file mapped read-only (or its first 2^31 + 1 MiB, all the reader can reach).
struct FileMapping {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// Maps the file open as `fd` when it is a non-empty regular file; false for anything else (a
// directory, a pipe, a device, an empty file) or when a call fails.
bool map_regular_file(int fd, FileMapping& mapping);
void unmap_file(const FileMapping& mapping);

// Runs the reader on a mapping of the file open as `fd` and returns true with its status, or
// false when the bus-error handler cannot be installed (nothing has been read then). A file that
// shrinks under the mapping gives read_failed, as a short read would: touching a page the file no
// longer has raises SIGBUS, which is caught, and a file cut inside its last page (read as zeros
// there) is caught by checking its size again afterwards.
bool load_tiff_from_mapping(int fd, const FileMapping& mapping, ImageStore& store,
                            ReaderStatus& status);

// Both of the above: true with the reader's status when the file was read through a mapping,
// false when the caller must read it with read(2) as before.
bool load_tiff_mapped(int fd, ImageStore& store, ReaderStatus& status);

}  // namespace qor4
