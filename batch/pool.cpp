#include "batch/pool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "batch/messages.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// run_all's tasks are small: a thread takes them some at a time, so that the threads do not
// queue for the lock.
constexpr std::size_t kSmallTasksAtOnce = 32;

}  // namespace

Pool::Pool(unsigned jobs, const char* work, ThreadSetUp set_up)
    : jobs_(jobs == 0 ? 1 : jobs), work_(work), set_up_(std::move(set_up)) {}

Pool::~Pool() {
  abandon();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

// Takes the next tasks of the round (one, or some at a time) and runs them as thread `thread`:
// false when none is left.
bool Pool::take_some(unsigned thread) {
  std::size_t item = 0;
  std::size_t end = 0;
  {
    const std::lock_guard lock(mutex_);
    if (next_ >= count_) {
      return false;
    }
    item = next_;
    end = std::min(count_, item + items_at_once_);
    next_ = end;
  }
  // The task is not changed before every task of its round is done.
  for (std::size_t each = item; each < end; ++each) {
    task_(each, thread);
  }
  const std::lock_guard lock(mutex_);
  for (std::size_t each = item; each < end; ++each) {
    done_items_[each] = 1;
  }
  done_ += end - item;
  finished_.notify_all();
  return true;
}

void Pool::work(unsigned thread, std::size_t seen_round) {
  // Each thread sets itself up in parallel with the others; one that cannot counts as a thread
  // that did not start.
  if (set_up_ && !set_up_(thread)) {
    const std::lock_guard lock(mutex_);
    ++lost_;
    return;
  }
  for (;;) {
    while (take_some(thread)) {
    }
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || round_ != seen_round; });
    if (stopping_) {
      return;
    }
    seen_round = round_;
  }
}

void Pool::start(std::size_t count, Task task) {
  start_round(count, std::move(task), 1);
}

void Pool::run_all(std::size_t count, Task task) {
  start_round(count, std::move(task), kSmallTasksAtOnce);
  finish();
}

void Pool::start_round(std::size_t count, Task task, std::size_t items_at_once) {
  finish();
  {
    const std::lock_guard lock(mutex_);
    task_ = std::move(task);
    items_at_once_ = items_at_once;
    count_ = count;
    done_items_.assign(count, 0);
    next_ = 0;
    done_ = 0;
    ++round_;
  }
  if (count == 0) {
    return;
  }
  // Threads start when there is more than one task, as many as help (a thread that starts now
  // joins this round at once).
  const std::size_t wanted = std::min<std::size_t>(jobs_ - 1, count - 1);
  if (threads_.size() < wanted && !cannot_start_) {
    start_threads(wanted);
  }
  wake_.notify_all();
}

// A thread that cannot be started (no memory for its stack or its set-up) is not tried again:
// the batch goes on with those that started, and says so once.
void Pool::start_threads(std::size_t wanted) {
  while (threads_.size() < wanted) {
    try {
      const auto thread = static_cast<unsigned>(threads_.size() + 1);
      threads_.emplace_back([this, thread, round = round_] { work(thread, round); });
    } catch (const std::system_error& failure) {
      cannot_start(failure.code().value());
      return;
    } catch (const std::bad_alloc&) {
      cannot_start(ENOMEM);
      return;
    }
  }
}

void Pool::cannot_start(int error) {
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
      "qor4_batch: cannot start more than %zu of the %u %s threads (%s); %s on %zu thread%s\n",
      working, jobs_ - 1, work_, std::strerror(error), work_, working + 1, working == 0 ? "" : "s");
  if (length > 0) {
    static_cast<void>(sys::write_all(kStandardError, text.data(),
                                     std::min(static_cast<std::size_t>(length), text.size() - 1)));
  }
}

void Pool::wait_for(std::size_t item) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (done_items_.at(item) != 0) {
        return;
      }
      if (item < next_) {
        // Taken by a thread already: wait for it rather than run another task, since what the
        // caller does meanwhile is all the serial part.
        finished_.wait(lock, [&] { return done_items_.at(item) != 0; });
        return;
      }
    }
    // No thread has started it: the caller runs the next one (it, or one before) itself.
    static_cast<void>(take_some(0));
  }
}

void Pool::finish() {
  while (take_some(0)) {
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_ == count_; });
  task_ = nullptr;
  const bool lost = lost_ > 0;
  lock.unlock();
  if (lost && !told_) {
    cannot_start(ENOMEM);
  }
}

void Pool::abandon() {
  std::unique_lock lock(mutex_);
  for (std::size_t item = next_; item < count_; ++item) {
    done_items_[item] = 1;
    ++done_;
  }
  next_ = count_;
  finished_.notify_all();
  finished_.wait(lock, [&] { return done_ == count_; });
}

}  // namespace qor4::batch
