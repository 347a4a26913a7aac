// Worker threads that measure images ahead of the lines that use them, each with a workspace of
// its own, so that no lock is needed around the reader.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// What one measuring thread owns: the reader's workspace and a buffer for a whole file.
struct WorkerSpace {
  ImageWorkspace image;
  std::vector<std::uint8_t> file;
};

// Opens `path` only when it names a regular file (a pipe or a device is never opened ahead:
// opening or reading it is an effect the line's own turn must have) and measures it: read whole
// into `space.file` when `read_whole`, else through measure_image_file.
MeasuredImage measure_regular_file(const char* path, WorkerSpace& space, bool read_whole);

// What a round does with an image once a thread measured it, on that thread, before the image
// counts as measured (wait_for returns after it).
class AfterMeasure {
 public:
  virtual void measured(std::size_t item, const MeasuredImage& image) = 0;

 protected:
  ~AfterMeasure() = default;
};

// Work for every item of a round that is not measuring (run_all).
class ItemTask {
 public:
  virtual void run(std::size_t item) = 0;

 protected:
  ~ItemTask() = default;
};

class MeasurePool {
 public:
  // `jobs` threads measure in all: the caller's and jobs - 1 of the pool's own, or fewer when no
  // more can be started (said once on standard error).
  explicit MeasurePool(unsigned jobs);
  ~MeasurePool();
  MeasurePool(const MeasurePool&) = delete;
  MeasurePool& operator=(const MeasurePool&) = delete;

  // Measures every path (measure_regular_file); results[i] belongs to paths[i].
  void measure(std::span<const std::string> paths, std::span<MeasuredImage> results);
  // The same in steps: start() hands the paths to the threads and returns at once; wait_for(i)
  // gives results[i] once it is measured (waiting for the thread that has it, or measuring
  // itself the next ones up to it when no thread has started it);
  // finish() measures what is left and waits for the rest. Both spans, and `after` (null: none),
  // must outlive finish().
  void start(std::span<const std::string> paths, std::span<MeasuredImage> results,
             AfterMeasure* after = nullptr);
  const MeasuredImage& wait_for(std::size_t item);
  void finish();
  // Ends the round without the items no thread has started (they count as not measured), once
  // those started are done.
  void abandon();
  // Runs `task` for items 0 to count - 1 on every thread, the caller's included, and waits for
  // them all (the round before finishes first).
  void run_all(std::size_t count, ItemTask& task);
  // The threads that measure, the caller's included, as asked for.
  [[nodiscard]] unsigned jobs() const { return jobs_; }
  // The caller's own workspace, for the images measured when their line runs.
  ImageWorkspace& caller_workspace();

 private:
  WorkerSpace& caller_space();
  WorkerSpace* spare_caller_space() noexcept;
  void start_round(std::size_t count);
  void start_threads(std::size_t wanted);
  void cannot_start(int error);
  void work(std::size_t seen_round);
  bool take_one(WorkerSpace* space);

  unsigned jobs_;
  std::unique_ptr<WorkerSpace> caller_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::span<const std::string> paths_;
  std::span<MeasuredImage> results_;
  AfterMeasure* after_ = nullptr;
  ItemTask* task_ = nullptr;  // not null: the round runs it instead of measuring
  std::size_t count_ = 0;     // the round's items
  std::vector<char> done_items_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t round_ = 0;
  bool stopping_ = false;
  std::size_t lost_ = 0;       // threads that started but could not set up their space
  bool cannot_start_ = false;  // no more threads are tried
  bool told_ = false;
};

}  // namespace qor4::batch
