// A regular file read through a read-only mapping: the reader's items come straight out of the
// page cache, with no read or seek system call per item, and the rows are not copied at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/image_measure.h"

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

// Measures the image in a mapping of the file open as `fd`, its rows read in place
// (`workspace.store.pixels` points into the mapping). Empty when the bus-error guard cannot be
// set up: nothing has been read then. A file that shrinks under the mapping gives
// ReaderStatus::incomplete, as a short read would: touching a page the file no longer has raises
// SIGBUS, which is caught on this thread while the reader and the sum run, and a file cut inside
// its last page (read as zeros there) is caught by checking its size again afterwards.
std::optional<Measurement> measure_from_mapping(int fd, const FileMapping& mapping,
                                                ImageWorkspace& workspace);

// Both of the above, then the mapping is removed again (`workspace.store.pixels` is left empty).
// Empty when the file cannot be read through a mapping and the caller must read it with read(2).
std::optional<Measurement> measure_mapped(int fd, ImageWorkspace& workspace);

}  // namespace qor4
