// Runs the built programs as the caller would: a fresh process, argument vector, exit status.
#pragma once

#include <string>
#include <vector>

namespace qor4::test {

struct RunResult {
  int exit_code = -1;  // the exit status, or -1 when the process was killed by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // everything written to standard output
};

// Runs `program` with `arguments` (argv[1]...), standard input from /dev/null, and `environment`
// entries ("NAME=value") added to the inherited environment. Waits for it to end.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// The same, started in the working directory `directory` (relative paths are taken from there),
// with standard input from `input` ("/dev/null" above).
RunResult run_program_in(const std::string& directory, const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& input = "/dev/null");

// The two built programs.
std::string enroll_program();
std::string match_program();

}  // namespace qor4::test
