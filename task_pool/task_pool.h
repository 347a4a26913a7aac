// Tasks 0 to count-1 run on a number of threads, each thread taking the next task not yet taken,
// for the tools' work that splits into independent pieces (qor4_eval's log ranges, qor4_inspect's
// files).
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace qor4::task_pool {

// Runs task(thread, i) for every i in [0, count) on `threads` threads (thread numbered from 0, so
// that a task can use what its thread owns), calls meanwhile() on the calling thread, and returns
// once every task is done.
template <typename Task, typename Meanwhile>
void run_tasks(unsigned threads, std::size_t count, Task&& task, Meanwhile&& meanwhile) {
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned thread = 0; thread < threads; ++thread) {
      pool.emplace_back([&next, &task, count, thread] {
        for (std::size_t i = next++; i < count; i = next++) {
          task(thread, i);
        }
      });
    }
    meanwhile();
  }  // the threads joined
}

template <typename Task>
void run_tasks(unsigned threads, std::size_t count, Task&& task) {
  run_tasks(threads, count, std::forward<Task>(task), [] {});
}

}  // namespace qor4::task_pool
