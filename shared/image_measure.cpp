/*
 * Turns an open file into a gray level, trying a mapping first and falling back to plain reads;
 * outside the reference build, both routes end in the same load-then-sum step on the caller's
 * workspace.
 */
#include "shared/image_measure.h"

#include "shared/mapped_source.h"

namespace qor4 {

#if defined(QOR4_REFERENCE_READS)
Measurement measure_with_stdio(int fd, ImageWorkspace& workspace);
#endif

Measurement measure_tiff(ByteSource& source, ImageWorkspace& workspace) {
  return measure_tiff(source, workspace, nullptr);
}

Measurement measure_tiff(ByteSource& source, ImageWorkspace& workspace, ReaderTrace* trace) {
  Measurement measured;
  measured.status = load_tiff(source, workspace.reader, workspace.store, trace);
  // A rejected image keeps the default level, whose mean is 0, so the status must be checked
  // before the level.
  if (measured.status == ReaderStatus::ok) {
    measured.level = compute_gray_level(workspace.store);
  }
  return measured;
}

// QOR4_NO_MAPPING: a benchmark variant that reads every file; QOR4_REFERENCE_READS: the
// benchmarks' reference build, which reads the file its own way (bench/reference_reads.cpp).
Measurement measure_image_file(int fd, ImageWorkspace& workspace) {
#if defined(QOR4_REFERENCE_READS)
  const Measurement measured = measure_with_stdio(fd, workspace);
  workspace.store.pixels = {};
  return measured;
#else
#if defined(QOR4_NO_MAPPING)
  constexpr bool kMapRegularFiles = false;
#else
  constexpr bool kMapRegularFiles = true;
#endif
  if (kMapRegularFiles) {
    // Only an empty optional falls through to reading; a mapped result with a failing status is
    // final.
    if (const std::optional<Measurement> mapped = measure_mapped(fd, workspace)) {
      return *mapped;
    }
  }
  FileSource source(fd);
  const Measurement measured = measure_tiff(source, workspace);
  // The measurement holds plain numbers, so the view can go once the sum is done.
  workspace.store.pixels = {};
  return measured;
#endif
}

}  // namespace qor4
