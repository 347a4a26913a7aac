// Tasks 0 to count-1 run on a number of threads, each thread taking the next task not yet taken,
// for the tools' work that splits into independent pieces (qor4_eval's log ranges, qor4_inspect's
// files).
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qor4::task_pool {

namespace detail {

// Runs the tasks not yet taken, one after another, as thread `thread`.
template <typename Task>
void take_tasks(std::atomic<std::size_t>& next, std::size_t count, unsigned thread, Task& task) {
  for (std::size_t i = next++; i < count; i = next++) {
    task(thread, i);
  }
}

// Threads `first` to `threads`-1 take tasks while the calling thread runs meanwhile(); returns
// once they are joined.
template <typename Task, typename Meanwhile>
void run_threads(unsigned first, unsigned threads, std::atomic<std::size_t>& next,
                 std::size_t count, Task& task, Meanwhile&& meanwhile) {
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (unsigned thread = first; thread < threads; ++thread) {
    pool.emplace_back([&next, &task, count, thread] { take_tasks(next, count, thread, task); });
  }
  meanwhile();
}

}  // namespace detail

// The CPUs this process may run on (at least 1): the threads to run on when the user names no
// number (qor4_batch, qor4_eval).
inline unsigned usable_cpu_count() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cpus));
  }
  return 1;
}

// Runs task(thread, i) for every i in [0, count) on `threads` threads (numbered from 0, so that a
// task can use what its thread owns), calls meanwhile() on the calling thread, and returns once
// every task is done.
template <typename Task, typename Meanwhile>
void run_tasks(unsigned threads, std::size_t count, Task&& task, Meanwhile&& meanwhile) {
  std::atomic<std::size_t> next{0};
  detail::run_threads(0, threads, next, count, task, meanwhile);
}

// As above with nothing to do meanwhile: the calling thread is thread 0.
template <typename Task>
void run_tasks(unsigned threads, std::size_t count, Task&& task) {
  std::atomic<std::size_t> next{0};
  detail::run_threads(1, threads, next, count, task,
                      [&] { detail::take_tasks(next, count, 0, task); });
}

}  // namespace qor4::task_pool
