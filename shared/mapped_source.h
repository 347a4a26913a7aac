// A regular file read through a read-only mapping: the reader's items come straight out of the
// page cache, with no read or seek system call per item, and the rows are not copied at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gray_level.h"
#include "image_store.h"
#include "status.h"

namespace qor4 {

// A whole regular file mapped read-only (or its first 2^31 + 1 MiB, all the reader can reach).
struct FileMapping {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// Maps the file open as `fd` when it is a non-empty regular file; false for anything else (a
// directory, a pipe, a device, an empty file) or when a call fails.
bool map_regular_file(int fd, FileMapping& mapping);
void unmap_file(const FileMapping& mapping);

// Runs the reader on a mapping of the file open as `fd` and, when it accepts the image, computes
// its gray level from the rows in place; returns true with the reader's status, or false when the
// bus-error handler cannot be installed (nothing has been read then). A file that shrinks under
// the mapping gives read_failed, as a short read would: touching a page the file no longer has
// raises SIGBUS, which is caught while the reader and the sum run, and a file cut inside its last
// page (read as zeros there) is caught by checking its size again afterwards. `store.pixels`
// points into the mapping.
bool measure_from_mapping(int fd, const FileMapping& mapping, ImageStore& store,
                          ReaderStatus& status, GrayLevel& level);

// Both of the above, then the mapping is removed again (`store.pixels` is left empty): true with
// the reader's status when the file was read through a mapping, false when the caller must read
// it with read(2) instead.
bool measure_mapped(int fd, ImageStore& store, ReaderStatus& status, GrayLevel& level);

}  // namespace qor4
