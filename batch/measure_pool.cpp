#include "measure_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "messages.h"
#include "sys_io.h"

namespace qor4::batch {

namespace {

// Files up to this size are read whole with pread into the thread's buffer and measured from
// memory: the same bytes the mapping of measure_image_file would show, without its page faults
// and unmapping (which also interrupts the other running threads), and without the bus-error
// guard a mapping needs. Measured on 640 x 640 images, one thread included, this is faster
// than a mapping (docs/performance.md). Larger files are mapped.
constexpr std::size_t kReadWholeBytes = std::size_t{16} << 20;

// Reads the whole file open as `fd` into `bytes`; false when a read fails.
// Memory that cannot be had is a read that failed: the file is then mapped or read in pieces.
bool read_whole_file(int fd, std::size_t size, std::vector<std::uint8_t>& bytes) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const std::span<std::uint8_t> rest = std::span<std::uint8_t>(bytes).subspan(done);
    const ssize_t got = sys::read_at(fd, rest.data(), rest.size(), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

MeasuredImage measure_regular_file(const char* path, WorkerSpace& space, bool read_whole) {
  MeasuredImage image;
  struct stat file {};
  if (sys::path_status(path, file) != 0 || !S_ISREG(file.st_mode)) {
    return image;
  }
  const int fd = sys::open_with_flags(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return image;
  }
  if (sys::file_status(fd, file) == 0 && S_ISREG(file.st_mode)) {
    const auto size = static_cast<std::size_t>(file.st_size);
    if (read_whole && size > 0 && size <= kReadWholeBytes &&
        read_whole_file(fd, size, space.file)) {
      MemorySource source(space.file, MemorySource::Items::lent);
      image.measurement = measure_tiff(source, space.image);
      space.image.store.pixels = {};
    } else {
      image.measurement = measure_image_file(fd, space.image);
    }
    image.device = file.st_dev;
    image.stamp = stamp_of(file);
    image.measured = true;
  }
  static_cast<void>(sys::close(fd));
  return image;
}

MeasurePool::MeasurePool(unsigned jobs) : jobs_(jobs == 0 ? 1 : jobs) {}

ImageWorkspace& MeasurePool::caller_workspace() {
  return caller_space().image;
}

// The caller's space when there is memory for it: measuring ahead can go without it (and a
// destructor waits through finish()).
WorkerSpace* MeasurePool::spare_caller_space() noexcept {
  try {
    return &caller_space();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

WorkerSpace& MeasurePool::caller_space() {
  if (!caller_) {
    caller_ = std::make_unique<WorkerSpace>();
  }
  return *caller_;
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

bool MeasurePool::take_one(WorkerSpace* space) {
  // A task's items may be small (a look at one path): a thread takes them some at a time, so
  // that the threads do not queue for the lock, but no more than leaves every thread a share.
  constexpr std::size_t kTaskItemsAtOnce = 32;
  std::size_t item = 0;
  std::size_t end = 0;
  ItemTask* task = nullptr;
  AfterMeasure* after = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (next_ >= count_) {
      return false;
    }
    task = task_;
    after = after_;
    item = next_;
    const std::size_t share = (count_ - item) / (2 * std::size_t{jobs_});
    end = task == nullptr ? item + 1
                          : std::min(count_, item + std::clamp<std::size_t>(share, 1, kTaskItemsAtOnce));
    next_ = end;
  }
  MeasuredImage result;
  if (task != nullptr) {
    for (std::size_t each = item; each < end; ++each) {
      task->run(each);
    }
  } else if (space != nullptr) {
    // Without a space the image is left unmeasured: its line measures it when it runs.
    result = measure_regular_file(paths_[item].c_str(), *space, true);
  }
  if (task == nullptr && after != nullptr) {
    after->measured(item, result);
  }
  const std::lock_guard lock(mutex_);
  if (task == nullptr) {
    results_[item] = result;
  }
  for (std::size_t each = item; each < end; ++each) {
    done_items_[each] = 1;
  }
  done_ += end - item;
  finished_.notify_all();
  return true;
}

void MeasurePool::work(std::size_t seen_round) {
  // Each thread sets up its own space, in parallel with the others; one that cannot counts as a
  // thread that did not start.
  std::unique_ptr<WorkerSpace> space;
  try {
    space = std::make_unique<WorkerSpace>();
  } catch (const std::bad_alloc&) {
    const std::lock_guard lock(mutex_);
    ++lost_;
    return;
  }
  for (;;) {
    while (take_one(space.get())) {
    }
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || round_ != seen_round; });
    if (stopping_) {
      return;
    }
    seen_round = round_;
  }
}

void MeasurePool::start(std::span<const std::string> paths, std::span<MeasuredImage> results,
                        AfterMeasure* after) {
  {
    const std::lock_guard lock(mutex_);
    paths_ = paths;
    results_ = results;
    after_ = after;
    task_ = nullptr;
  }
  start_round(paths.size());
}

void MeasurePool::run_all(std::size_t count, ItemTask& task) {
  finish();
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
  }
  start_round(count);
  finish();
}

void MeasurePool::start_round(std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    count_ = count;
    done_items_.assign(count, 0);
    next_ = 0;
    done_ = 0;
    ++round_;
  }
  if (count == 0) {
    return;
  }
  // Threads start when there is more than one item, as many as help (a thread that starts now
  // joins this round at once).
  const std::size_t wanted = std::min<std::size_t>(jobs_ - 1, count - 1);
  if (threads_.size() < wanted && !cannot_start_) {
    start_threads(wanted);
  }
  wake_.notify_all();
}

// A thread that cannot be started (no memory for its stack or its space) is not tried again: the
// batch goes on with those that started, and says so once.
void MeasurePool::start_threads(std::size_t wanted) {
  while (threads_.size() < wanted) {
    try {
      threads_.emplace_back([this, round = round_] { work(round); });
    } catch (const std::system_error& failure) {
      cannot_start(failure.code().value());
      return;
    } catch (const std::bad_alloc&) {
      cannot_start(ENOMEM);
      return;
    }
  }
}

void MeasurePool::cannot_start(int error) {
  cannot_start_ = true;
  if (told_) {
    return;
  }
  told_ = true;
  std::size_t working = threads_.size();
  {
    const std::lock_guard lock(mutex_);
    working -= lost_;
  }
  // Written without memory of its own: it may be what ran out.
  std::array<char, 256> text{};
  const int length = std::snprintf(
      text.data(), text.size(),
      "qor4_batch: cannot start more than %zu of the %u measuring threads (%s); measuring on %zu "
      "thread%s\n",
      working, jobs_ - 1, std::strerror(error), working + 1, working == 0 ? "" : "s");
  if (length > 0) {
    static_cast<void>(sys::write_all(kStandardError, text.data(),
                                     std::min(static_cast<std::size_t>(length), text.size() - 1)));
  }
}

const MeasuredImage& MeasurePool::wait_for(std::size_t item) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (done_items_.at(item) != 0) {
        return results_[item];
      }
      if (item < next_) {
        // Taken by a thread already: wait for it rather than measure another image, since what
        // the caller does is all the lines' serial part.
        finished_.wait(lock, [&] { return done_items_.at(item) != 0; });
        return results_[item];
      }
    }
    // No thread has started it: the caller measures the next one (it, or one before) itself.
    static_cast<void>(take_one(spare_caller_space()));
  }
}

void MeasurePool::finish() {
  WorkerSpace* const space = spare_caller_space();
  while (take_one(space)) {
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_ == count_; });
  paths_ = {};
  results_ = {};
  after_ = nullptr;
  task_ = nullptr;
  const bool lost = lost_ > 0;
  lock.unlock();
  if (lost && !told_) {
    cannot_start(ENOMEM);
  }
}

void MeasurePool::abandon() {
  std::unique_lock lock(mutex_);
  for (std::size_t item = next_; item < count_; ++item) {
    done_items_[item] = 1;
    ++done_;
  }
  next_ = count_;
  finished_.notify_all();
  finished_.wait(lock, [&] { return done_ == count_; });
}

void MeasurePool::measure(std::span<const std::string> paths, std::span<MeasuredImage> results) {
  start(paths, results);
  finish();
}

}  // namespace qor4::batch
