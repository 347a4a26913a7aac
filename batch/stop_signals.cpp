#include "batch/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// The signal the handler recorded. A handler can reach nothing but a global, and it is let in only
// where the batch waits, on the thread that waits.
std::atomic<int> stop_requested{0};  // NOLINT(*-avoid-non-const-global-variables): see above
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

extern "C" void record_stop(int signal) {
  int none = 0;
  stop_requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

// Pending signals are looked at between lines at most this often, on the coarse clock (read
// without a system call, in a few nanoseconds).
constexpr std::int64_t kLookEveryNs = 10'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t coarse_now_ns() {
  timespec now{};
  static_cast<void>(::clock_gettime(CLOCK_MONOTONIC_COARSE, &now));
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The signals that end a process by default and can be held back.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);  // refused for the few the C library keeps for itself
  }
  return set;
}

// Holds `set` back from the calling thread; returns the mask before.
sigset_t block(const sigset_t& set) {
  sigset_t previous;
  sigemptyset(&previous);
  static_cast<void>(sys::block_signals(set, previous));
  return previous;
}

}  // namespace

StopSignals::StopSignals() : held_(held_signals()), previous_(block(held_)), waiting_(previous_) {
  stop_requested.store(0, std::memory_order_relaxed);  // a batch run before in this process
  struct sigaction record {};
  record.sa_handler = record_stop;
  sigfillset(&record.sa_mask);
  for (int signal = 1; signal < _NSIG; ++signal) {
    if (sigismember(&held_, signal) == 1 &&
        sys::set_signal_action(signal, record,
                               previous_actions_.at(static_cast<std::size_t>(signal))) == 0) {
      sigdelset(&waiting_, signal);
    }
  }
  // A program past the file size limit or writing to a pipe without reader is not killed before
  // it reports the failed write (it holds its signals while writing); the batch has the same
  // failures reported to it instead of dying of them.
  struct sigaction ignore {};
  struct sigaction unused {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  static_cast<void>(sys::set_signal_action(SIGXFSZ, ignore, unused));
  static_cast<void>(sys::set_signal_action(SIGPIPE, ignore, unused));
}

StopSignals::~StopSignals() {
  struct sigaction unused {};
  for (int signal = 1; signal < _NSIG; ++signal) {
    if (sigismember(&held_, signal) == 1 && sigismember(&waiting_, signal) == 0) {
      static_cast<void>(sys::set_signal_action(
          signal, previous_actions_.at(static_cast<std::size_t>(signal)), unused));
    }
  }
  static_cast<void>(sys::restore_signals(previous_));
}

int StopSignals::requested() {
  const int signal = stop_requested.load(std::memory_order_relaxed);
  if (signal != 0) {
    return signal;
  }
  const std::int64_t now = coarse_now_ns();
  if (now < next_look_ns_) {
    return 0;
  }
  next_look_ns_ = now + kLookEveryNs;
  const timespec no_wait{};
  static_cast<void>(sys::wait_for_input(-1, &no_wait, waiting_));
  return stop_requested.load(std::memory_order_relaxed);
}

StopSignals::Input StopSignals::input(int fd, bool wait) {
  const timespec no_wait{};
  for (;;) {
    if (stop_requested.load(std::memory_order_relaxed) != 0) {
      return Input::stop;
    }
    const int ready = sys::wait_for_input(fd, wait ? nullptr : &no_wait, waiting_);
    if (ready > 0) {
      return Input::ready;
    }
    if (ready == 0) {
      return stop_requested.load(std::memory_order_relaxed) != 0 ? Input::stop : Input::none_yet;
    }
    if (errno != EINTR) {
      return Input::failed;
    }
  }
}

void stop_by_signal(int signal) {
  struct sigaction fallback {};
  struct sigaction unused {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  static_cast<void>(sys::set_signal_action(signal, fallback, unused));
  sigset_t none;
  sigemptyset(&none);
  sigset_t mask;
  if (sys::block_signals(none, mask) == 0) {
    sigdelset(&mask, signal);
    static_cast<void>(sys::restore_signals(mask));
  }
  static_cast<void>(::raise(signal));
  ::_exit(128 + signal);
}

}  // namespace qor4::batch
