#include "measure_pool.h"

#include <fcntl.h>
#include <unistd.h>

namespace qor4::batch {

MeasuredImage measure_regular_file(const char* path, ImageWorkspace& workspace) {
  MeasuredImage image;
  struct stat file {};
  if (::stat(path, &file) != 0 || !S_ISREG(file.st_mode)) {
    return image;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return image;
  }
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    image.measurement = measure_image_file(fd, workspace);
    image.device = file.st_dev;
    image.stamp = stamp_of(file);
    image.measured = true;
  }
  static_cast<void>(::close(fd));
  return image;
}

MeasurePool::MeasurePool(unsigned jobs) {
  const unsigned count = jobs == 0 ? 1 : jobs;
  for (unsigned i = 0; i < count; ++i) {
    workspaces_.push_back(std::make_unique<ImageWorkspace>());
  }
  for (unsigned i = 1; i < count; ++i) {
    threads_.emplace_back([this, i] { work(i); });
  }
}

MeasurePool::~MeasurePool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void MeasurePool::take_items(ImageWorkspace& workspace) {
  for (;;) {
    std::size_t item = 0;
    {
      const std::lock_guard lock(mutex_);
      if (next_ >= paths_.size()) {
        return;
      }
      item = next_++;
    }
    MeasuredImage result = measure_regular_file(paths_[item].c_str(), workspace);
    const std::lock_guard lock(mutex_);
    results_[item] = result;
    if (++done_ == paths_.size()) {
      finished_.notify_all();
    }
  }
}

void MeasurePool::work(std::size_t worker) {
  std::size_t seen_round = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || round_ != seen_round; });
      if (stopping_) {
        return;
      }
      seen_round = round_;
    }
    take_items(*workspaces_[worker]);
  }
}

void MeasurePool::measure(std::span<const std::string> paths, std::span<MeasuredImage> results) {
  if (paths.empty()) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    paths_ = paths;
    results_ = results;
    next_ = 0;
    done_ = 0;
    ++round_;
  }
  wake_.notify_all();
  take_items(caller_workspace());
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_ == paths_.size(); });
  paths_ = {};
  results_ = {};
}

}  // namespace qor4::batch
