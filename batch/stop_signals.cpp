#include "stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace qor4::batch {

namespace {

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

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = held_signals();
  static_cast<void>(::pthread_sigmask(SIG_BLOCK, &set, nullptr));
  // A program past the file size limit or writing to a pipe without reader is not killed before
  // it reports the failed write (it holds its signals while writing); the batch has the same
  // failures reported to it instead of dying of them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  static_cast<void>(::sigaction(SIGXFSZ, &ignore, nullptr));
  static_cast<void>(::sigaction(SIGPIPE, &ignore, nullptr));
  // The watcher lives as long as the process: it waits in sigwait, which nothing else ends.
  std::thread([this, set] {
    int signal = 0;
    if (::sigwait(&set, &signal) == 0) {
      requested_.store(signal);
    }
  }).detach();
}

void stop_by_signal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  static_cast<void>(::sigaction(signal, &fallback, nullptr));
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  static_cast<void>(::pthread_sigmask(SIG_UNBLOCK, &only, nullptr));
  static_cast<void>(::raise(signal));
  ::_exit(128 + signal);
}

}  // namespace qor4::batch
