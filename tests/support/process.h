// Runs the built programs as the caller would: a fresh process, argument vector, exit status.
// Every program is started through QOR4_TEST_LAUNCHER when it is set ("qemu-aarch64", or a command
// with options), so that tests built for another CPU run programs the kernel cannot start itself.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qor4::test {

struct RunResult {
  int exit_code = -1;      // the exit status, or -1 when the process was killed by a signal
  int signal = 0;          // the signal that ended it, or 0
  std::string output;      // everything written to standard output (unless it went to a file)
  std::string errors;      // everything written to standard error, when it was captured
  bool timed_out = false;  // the deadline passed and the process was killed
};

// A resource limit the started process runs under: RLIMIT_NOFILE, RLIMIT_AS, RLIMIT_FSIZE...
struct Limit {
  int resource = 0;
  rlim_t value = 0;  // both the soft and the hard limit
};

struct Launch {
  std::vector<std::string> environment{};  // "NAME=value" entries added to the inherited ones
  std::string output_file{};               // when set, standard output goes there, opened to write
  bool capture_errors = false;             // else standard error is this process's own
  std::string directory{};                 // the working directory; none: this process's own
  bool append_output = false;              // output_file is appended to instead of emptied first
  std::vector<Limit> limits{};             // set in the child before the program starts
  int input_fd = -1;                       // when set, standard input is this descriptor
  int deadline_ms = 0;                     // run_program: killed (SIGKILL) after this; 0: never
  std::vector<int> closed{};               // descriptors (0, 1, 2) closed when the program starts
};

// Runs `program` with `arguments` (argv[1]...), standard input from /dev/null, and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const Launch& launch);
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// Runs `program` as above in the working directory `directory` (relative paths are taken from
// there), with standard input from `input`.
RunResult run_program_in(const std::string& directory, const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& input = "/dev/null");

// Starts `program` without waiting for it, standard input from /dev/null (or launch.input_fd)
// and standard output to launch.output_file or /dev/null (standard error is not captured): for
// tests that act on a run while it goes on. Returns its process id, or -1 when it cannot be
// started.
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const Launch& launch);
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});

// The wait status of a started program, once it has ended; with `usage`, also the resources it
// used (its peak resident memory, say).
int wait_for(pid_t pid, struct rusage* usage = nullptr);

// The two built programs.
std::string enroll_program();
std::string match_program();

}  // namespace qor4::test
