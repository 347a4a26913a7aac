// Stop signals: the batch holds them in every thread for its whole run, so that none ends it
// inside a line (a log line half written). They are let in only where the batch waits: while it
// waits for manifest input, and in a look between lines at the signals pending, where a handler
// records the signal; the batch then stops between two lines, by that signal.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>

#include "manifest/input_wait.h"

namespace qor4::batch {

class StopSignals final : public InputWait {
 public:
  // Construct before any other thread starts: the threads started later inherit the mask.
  StopSignals();
  // Puts the mask and the actions back (a signal still pending then acts as without the batch).
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the batch to stop, or 0. Checked between lines: the signals pending are
  // taken at most every few milliseconds (one system call), so that the check costs a line
  // nothing and a stop is still taken at once.
  int requested();

  // Whether `fd` has input to read (or its end), taking the signals pending too: with `wait`,
  // waits for input or a stop signal, whichever comes first; without, looks only.
  Input input(int fd, bool wait) override;

 private:
  sigset_t held_;
  sigset_t previous_;
  sigset_t waiting_;  // the mask while waiting: the previous one, with the stop signals in
  std::array<struct sigaction, _NSIG> previous_actions_{};  // by signal number
  std::int64_t next_look_ns_ = 0;
};

// Ends the process by the signal that asked it to stop, as it would have ended without handler.
[[noreturn]] void stop_by_signal(int signal);

}  // namespace qor4::batch
