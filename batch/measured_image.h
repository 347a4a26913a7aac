// An image measured from a regular file on one of the pool's threads (pool.h), with a workspace
// per thread so that no lock is needed around the reader: for the images measured ahead of their
// lines (prefetch.h) and for the measure command's table.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "batch/pool.h"
#include "batch/table.h"
#include "shared/image_measure.h"

namespace qor4::batch {

// An image measured from a regular file, with what identified the file when it was measured.
struct MeasuredImage {
  bool measured = false;  // false: not a regular file, or it could not be opened
  dev_t device = 0;
  FileStamp stamp;
  Measurement measurement;
};

// What one measuring thread owns: the reader's workspace and a buffer for a whole file.
struct WorkerSpace {
  ImageWorkspace image;
  std::vector<std::uint8_t> file;
};

// Opens `path` only when it names a regular file (a pipe or a device is never opened ahead:
// opening or reading it is an effect the line's own turn must have) and measures it: read whole
// into `space.file` when `read_whole`, else through measure_image_file.
MeasuredImage measure_regular_file(const char* path, WorkerSpace& space, bool read_whole);

// The workspace of each of a pool's threads, made on that thread when it first needs one.
class ThreadSpaces {
 public:
  explicit ThreadSpaces(unsigned threads) : spaces_(threads == 0 ? 1 : threads) {}
  // Thread `thread`'s space, null when there is no memory for it (what it would measure is left
  // to the image's line). Only that thread calls it.
  WorkerSpace* of_thread(unsigned thread) noexcept;
  // The caller's own (thread 0's) workspace, for the images measured when their line runs.
  ImageWorkspace& caller_workspace();
  // A pool's set-up for its threads: a thread without memory for its space does not work.
  Pool::ThreadSetUp set_up() {
    return [this](unsigned thread) { return of_thread(thread) != nullptr; };
  }

 private:
  std::vector<std::unique_ptr<WorkerSpace>> spaces_;
};

// Measures every path on the pool's threads (measure_regular_file, read whole); results[i]
// belongs to paths[i].
void measure_all(Pool& pool, ThreadSpaces& spaces, std::span<const std::string> paths,
                 std::span<MeasuredImage> results);

}  // namespace qor4::batch
