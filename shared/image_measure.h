// Load, then measure: the one way an image becomes a gray level, for the programs, the batch
// runner, the tools and the fuzzer alike.
#pragma once

#include "shared/byte_source.h"
#include "shared/gray_level.h"
#include "shared/image_store.h"
#include "shared/status.h"
#include "shared/tiff_reader.h"

namespace qor4 {

// Everything one load needs, owned by the caller: the programs keep one in static storage, and a
// caller that measures on several threads gives each thread its own. A load gives the same result
// whatever an earlier load left in it.
struct ImageWorkspace {
  ReaderWorkspace reader;
  ImageStore store;
};

// The reader's status and, when it is ok, the gray level of the image.
struct Measurement {
  ReaderStatus status = ReaderStatus::ok;
  GrayLevel level;
};

// Runs the reader on `source` and, when it accepts the image, computes its gray level from the
// rows it loaded (which may be lent by the source: they must still be valid).
Measurement measure_tiff(ByteSource& source, ImageWorkspace& workspace);

// The same, also filling `trace` (see load_tiff) when it is not null.
Measurement measure_tiff(ByteSource& source, ImageWorkspace& workspace, ReaderTrace* trace);

// Measures the image in the file open as `fd`: a regular file through a read-only mapping, with
// its rows read in place; anything else (a pipe, a device), or a file that cannot be mapped, with
// read(2). `workspace.store.pixels` is left empty afterwards.
Measurement measure_image_file(int fd, ImageWorkspace& workspace);

}  // namespace qor4
