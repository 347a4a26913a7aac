// Worker threads that measure images ahead of the lines that use them, each with a workspace of
// its own, so that no lock is needed around the reader.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "image_measure.h"
#include "table.h"

namespace qor4::batch {

// An image measured from a regular file, with what identified the file when it was measured.
struct MeasuredImage {
  bool measured = false;  // false: not a regular file, or it could not be opened
  dev_t device = 0;
  FileStamp stamp;
  Measurement measurement;
};

// Opens `path` only when it names a regular file (a pipe or a device is never opened ahead:
// opening or reading it is an effect the line's own turn must have) and measures it.
MeasuredImage measure_regular_file(const char* path, ImageWorkspace& workspace);

class MeasurePool {
 public:
  // `jobs` threads measure in all: the caller's and jobs - 1 of the pool's own.
  explicit MeasurePool(unsigned jobs);
  ~MeasurePool();
  MeasurePool(const MeasurePool&) = delete;
  MeasurePool& operator=(const MeasurePool&) = delete;

  // Measures every path (measure_regular_file); results[i] belongs to paths[i].
  void measure(std::span<const std::string> paths, std::span<MeasuredImage> results);
  // The caller's own workspace, for the images measured when their line runs.
  ImageWorkspace& caller_workspace() { return *workspaces_.front(); }

 private:
  void work(std::size_t worker);
  void take_items(ImageWorkspace& workspace);

  std::vector<std::unique_ptr<ImageWorkspace>> workspaces_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::span<const std::string> paths_;
  std::span<MeasuredImage> results_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t round_ = 0;
  bool stopping_ = false;
};

}  // namespace qor4::batch
