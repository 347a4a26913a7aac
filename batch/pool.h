// A pool of threads that runs rounds of tasks 0 to count - 1, knowing nothing of what a task does:
// the caller's thread takes part, a task is told its thread's number (so that it can use what
// that thread owns), and the caller can wait for one task, for all of them, or end a round
// without the tasks no thread has started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qor4::batch {

class Pool {
 public:
  // A task: `item` of the round, run on thread `thread` (0 is the caller's, 1 to jobs() - 1 the
  // pool's own).
  using Task = std::function<void(std::size_t item, unsigned thread)>;
  // Run on each of the pool's own threads as it starts, before it takes a task: false when the
  // thread cannot work (it then counts as a thread that could not be started).
  using ThreadSetUp = std::function<bool(unsigned thread)>;

  // `jobs` threads run tasks in all: the caller's and jobs - 1 of the pool's own, or fewer when no
  // more can be started (said once on standard error, naming the threads by their `work`,
  // "measuring" or "preparing"). They start when a round has more than one task, as many as help.
  Pool(unsigned jobs, const char* work, ThreadSetUp set_up = {});
  // Waits for the tasks under way; those not started are not run.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts a round of `count` tasks, taken one at a time, and returns at once (the round before
  // finishes first). What `task` uses must outlive finish() or abandon().
  void start(std::size_t count, Task task);
  // Returns once task `item` of the round is done (or left by abandon): it waits for the thread
  // that has it, or runs on the caller's thread the next tasks up to it that no thread started.
  void wait_for(std::size_t item);
  // Runs the round's tasks no thread has started and waits for the rest.
  void finish();
  // Ends the round without the tasks no thread has started, once those started are done.
  void abandon();
  // Runs task(item, thread) for every item in [0, count) on every thread, the caller's included,
  // and returns once all are done (the round before finishes first). Each thread takes some items
  // at a time: for many small tasks (a look at one path, one line's work).
  void run_all(std::size_t count, Task task);

  // The threads that run tasks, the caller's included, as asked for.
  [[nodiscard]] unsigned jobs() const { return jobs_; }

 private:
  void start_round(std::size_t count, Task task, std::size_t items_at_once);
  void start_threads(std::size_t wanted);
  void cannot_start(int error);
  void work(unsigned thread, std::size_t seen_round);
  bool take_some(unsigned thread);

  unsigned jobs_;
  const char* work_;
  ThreadSetUp set_up_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  Task task_;
  std::size_t items_at_once_ = 1;
  std::size_t count_ = 0;  // the round's tasks
  std::vector<char> done_items_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t round_ = 0;
  bool stopping_ = false;
  std::size_t lost_ = 0;       // threads that started but could not set up
  bool cannot_start_ = false;  // no more threads are tried
  bool told_ = false;
};

}  // namespace qor4::batch
