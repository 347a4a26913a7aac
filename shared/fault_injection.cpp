// Fault injection for the test copies of the programs (built with QOR4_FAULT_INJECTION).
//
// Every system call wrapper asks inject_failure() first, so counting those questions counts the
// calls a run makes. The environment chooses which call fails:
//   QOR4_FAIL_CALL=N        the Nth call (from 1) fails with EIO; "N,M,..." fails each of them;
//   QOR4_FAIL_MODE=always   ... and so does every call after the last one listed (the default,
//                           "once", fails only those listed);
//   QOR4_FAIL_ERRNO=EINTR   the failure is an interrupted call instead of EIO;
//   QOR4_PAUSE_CALL=N       the run stops itself (SIGSTOP) just before the Nth call, so that a
//                           test can change a file at a known step and then let it go on;
//   QOR4_FAULT_TRACE=PATH   at exit, PATH receives one line per call: its number, the wrapper that
//                           made it (its symbol, found from the return address) and "failed" or
//                           "passed", so a test can tell which step each call belongs to.
#include "shared/fault_injection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qor4::sys {

namespace {

struct Call {
  const void* caller = nullptr;
  bool failed = false;
};

// A run makes a few dozen calls plus one read per image row; this holds the tallest image.
constexpr std::size_t kTraceCapacity = 1 << 17;

struct Plan {
  bool read = false;
  std::array<std::uint64_t, 8> fail_calls{};  // the calls to fail, from 1; 0 ends the list
  std::uint64_t last_fail_call = 0;
  std::uint64_t pause_call = 0;
  bool persistent = false;
  int error = EIO;
  const char* trace_path = nullptr;
  std::uint64_t calls = 0;
  std::array<Call, kTraceCapacity> trace{};
};

// The plan is the test copies' one piece of process-wide state: every wrapper consults it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the point of the tool
Plan plan;

// The trace is the tool's own output, so it is written with the plain calls: going through the
// wrappers would count and perhaps fail it.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_trace() {
  const int fd = ::open(plan.trace_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return;
  }
  std::array<char, 512> line{};
  const std::uint64_t recorded = std::min<std::uint64_t>(plan.calls, kTraceCapacity);
  for (std::uint64_t i = 0; i < recorded; ++i) {
    const Call& call = plan.trace[i];
    Dl_info info{};
    const char* symbol = "?";
    if (dladdr(call.caller, &info) != 0 && info.dli_sname != nullptr) {
      symbol = info.dli_sname;
    }
    const int length = std::snprintf(line.data(), line.size(), "%llu %s %s\n",
                                     static_cast<unsigned long long>(i) + 1, symbol,
                                     call.failed ? "failed" : "passed");
    if (length > 0) {
      write_all(fd, std::string_view(line.data(), static_cast<std::size_t>(length)));
    }
  }
  const int length = std::snprintf(line.data(), line.size(), "calls %llu\n",
                                   static_cast<unsigned long long>(plan.calls));
  if (length > 0) {
    write_all(fd, std::string_view(line.data(), static_cast<std::size_t>(length)));
  }
  ::close(fd);
}

void read_plan() {
  plan.read = true;
  if (const char* calls = std::getenv("QOR4_FAIL_CALL"); calls != nullptr) {
    std::size_t listed = 0;
    std::uint64_t call = 0;
    const auto add = [&] {
      if (listed < plan.fail_calls.size()) {
        plan.fail_calls[listed++] = call;
        plan.last_fail_call = std::max(plan.last_fail_call, call);
      }
      call = 0;
    };
    for (const char c : std::string_view(calls)) {
      if (c == ',') {
        add();
      } else if (c >= '0' && c <= '9') {
        call = call * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
    add();
  }
  if (const char* mode = std::getenv("QOR4_FAIL_MODE"); mode != nullptr) {
    plan.persistent = std::string_view(mode) == "always";
  }
  if (const char* error = std::getenv("QOR4_FAIL_ERRNO"); error != nullptr) {
    plan.error = std::string_view(error) == "EINTR" ? EINTR : EIO;
  }
  if (const char* pause = std::getenv("QOR4_PAUSE_CALL"); pause != nullptr) {
    for (const char c : std::string_view(pause)) {
      if (c >= '0' && c <= '9') {
        plan.pause_call = plan.pause_call * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
  }
  plan.trace_path = std::getenv("QOR4_FAULT_TRACE");
  if (plan.trace_path != nullptr && std::atexit(write_trace) != 0) {
    plan.trace_path = nullptr;
  }
}

}  // namespace

// Not inlined, so that the return address lies inside the wrapper that asked.
__attribute__((noinline)) bool inject_failure() {
  const void* caller = __builtin_return_address(0);
  if (!plan.read) {
    read_plan();
  }
  const std::uint64_t number = ++plan.calls;
  if (number == plan.pause_call) {
    static_cast<void>(::raise(SIGSTOP));
  }
  const bool listed =
      std::find(plan.fail_calls.begin(), plan.fail_calls.end(), number) != plan.fail_calls.end();
  const bool fail =
      listed || (plan.persistent && plan.last_fail_call != 0 && number > plan.last_fail_call);
  if (number <= kTraceCapacity) {
    plan.trace[number - 1] = Call{caller, fail};
  }
  if (fail) {
    errno = plan.error;
  }
  return fail;
}

}  // namespace qor4::sys
