// Stop signals: the batch holds them in every thread for its whole run, so that none ends it
// inside a line (a log line half written), and a thread of its own takes them; the batch then
// stops between two lines, by that signal.
#pragma once

#include <atomic>

namespace qor4::batch {

class StopSignals {
 public:
  // Construct before any other thread starts: the threads started later inherit the mask. Lives
  // as long as the process (its watcher thread refers to it).
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The signal that asked the batch to stop, or 0.
  [[nodiscard]] int requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> requested_{0};
};

// Ends the process by the signal that asked it to stop, as it would have ended without handler.
[[noreturn]] void stop_by_signal(int signal);

}  // namespace qor4::batch
