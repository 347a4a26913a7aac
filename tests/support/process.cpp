/*
 * Runs programs as child processes for tests and gathers their output, errors, and exit code or
 * fatal signal. The run functions all pass through run_in, which makes two pipes, calls spawn,
 * drains both pipes and only then waits. The start functions go from a ChildSetup straight to
 * spawn and leave the waiting to the caller, through wait_for. spawn puts the words of
 * QOR4_TEST_LAUNCHER before the program and uses fork or posix_spawn depending on whether limits
 * are set, so a new ChildSetup field has to be handled on both paths.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace qor4::test {

namespace {

// Splits the variable at whitespace, with no quoting: `tool -q` gives two words. Unset or blank
// gives an empty list, which makes spawn start the program directly.
std::vector<std::string> launcher_words() {
  std::vector<std::string> words;
  const char* launcher = std::getenv("QOR4_TEST_LAUNCHER");
  if (launcher != nullptr) {
    std::istringstream text(launcher);
    for (std::string word; text >> word;) {
      words.push_back(word);
    }
  }
  return words;
}

// What the child's descriptors and limits are to be before the program starts.
struct ChildSetup {
  std::string directory;
  std::string input = "/dev/null";
  int input_fd = -1;   // instead of `input`
  int output_fd = -1;  // dup2'ed to 1, else `output_file` is opened
  std::string output_file = "/dev/null";
  int output_mode = O_TRUNC;
  int errors_fd = -1;  // dup2'ed to 2, else standard error stays this process's own
  std::vector<Limit> limits;
  // Closed after the redirections, so 0, 1 or 2 may be listed to start a program without that
  // stream.
  std::vector<int> closed;
};

// In a forked child: only async-signal-safe calls, then exec; 127 when any step fails.
[[noreturn]] void exec_child(const ChildSetup& setup, const char* file, bool search, char** argv,
                             char** envp) {
  const int input =
      setup.input_fd >= 0 ? setup.input_fd : ::open(setup.input.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = setup.output_fd >= 0
                         ? setup.output_fd
                         : ::open(setup.output_file.c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC | setup.output_mode, 0644);
  if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 ||
      (setup.errors_fd >= 0 && ::dup2(setup.errors_fd, 2) < 0) ||
      (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0)) {
    ::_exit(127);
  }
  for (const int fd : setup.closed) {
    ::close(fd);
  }
  // Limits come after the redirections, so a low cap on open files cannot make the opens or dup2
  // calls above fail.
  for (const Limit& limit : setup.limits) {
    const rlimit value{limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) {
      ::_exit(127);
    }
  }
  // Only a launcher name is looked up in PATH; without a launcher `program` must be a usable path.
  if (search) {
    ::execvpe(file, argv, envp);
  } else {
    ::execve(file, argv, envp);
  }
  ::_exit(127);
}

// Spawns `program` through the launcher, if any, set up as `setup` says. With limits to set the
// child is forked (posix_spawn cannot set them), else posix_spawn starts it.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const ChildSetup& setup) {
  const std::vector<std::string> launcher = launcher_words();
  // Both pointer lists are complete before the fork, because allocating in the child would not be
  // async-signal-safe. They borrow the strings of `launcher` and the parameters, which outlive the
  // start. Launcher `tool -q` with program `p` and argument `x` gives tool, -q, p, x and the
  // closing null.
  std::vector<char*> argv;
  for (const std::string& word : launcher) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  // The added entries come first: getenv() returns the first entry of a name.
  std::vector<char*> envp;
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  const char* file = launcher.empty() ? program.c_str() : launcher[0].c_str();
  if (!setup.limits.empty()) {
    // A failed fork returns -1 here, as a failed posix_spawn does below. A setup or exec failure
    // in the child shows up only later, as exit code 127.
    const pid_t pid = ::fork();
    if (pid == 0) {
      exec_child(setup, file, !launcher.empty(), argv.data(), envp.data());
    }
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!setup.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
  }
  if (setup.input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, setup.input_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, setup.input.c_str(), O_RDONLY, 0);
  }
  if (setup.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, setup.output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, setup.output_file.c_str(),
                                     O_WRONLY | O_CREAT | setup.output_mode, 0644);
  }
  if (setup.errors_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, setup.errors_fd, 2);
  }
  // Actions run in the order added, so closing last lets the list name a stream set up above.
  for (const int fd : setup.closed) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = 0;
  const int spawned = launcher.empty()
                          ? ::posix_spawn(&pid, file, &actions, nullptr, argv.data(), envp.data())
                          : ::posix_spawnp(&pid, file, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Reads both pipes until their writers close them; either may fill while the other is read.
// Past `deadline_ms` (when not 0) the process `pid` is killed, which closes them.
void drain(int output_fd, int errors_fd, pid_t pid, int deadline_ms, RunResult& result) {
  std::array<pollfd, 2> fds = {{{output_fd, POLLIN, 0}, {errors_fd, POLLIN, 0}}};
  std::array<std::string*, 2> into = {&result.output, &result.errors};
  std::array<char, 4096> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  // poll skips negative descriptors, so setting fd to -1 retires a finished pipe, and the loop
  // ends when both are retired.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // -1 blocks without limit: used when there is no deadline, and again after the kill, when only
    // the remaining output is to be read.
    int wait_ms = -1;
    if (deadline_ms > 0 && !result.timed_out) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Clamped because a negative wait would block forever: 200 ms past the deadline gives 0, and
      // poll returns at once.
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready == 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up can set revents without POLLIN, so any event leads to a read, which then returns
      // 0 at the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        fds[i].fd = -1;
        continue;
      }
      into[i]->append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
}

// run_program with standard input from `input`.
RunResult run_in(const std::string& program, const std::vector<std::string>& arguments,
                 const Launch& launch, const std::string& input) {
  std::array<int, 2> output_pipe{};
  std::array<int, 2> errors_pipe{};
  if (::pipe2(output_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(errors_pipe.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A pipe not passed to the child has no writer once this process closes its own end, so drain
  // sees it finish at once and the result string stays empty.
  ChildSetup setup{.directory = launch.directory,
                   .input = input,
                   .input_fd = launch.input_fd,
                   .output_fd = launch.output_file.empty() ? output_pipe[1] : -1,
                   .output_file = launch.output_file,
                   .errors_fd = launch.capture_errors ? errors_pipe[1] : -1,
                   .limits = launch.limits,
                   .closed = launch.closed};
  // The write ends must be closed right after the start: while this process held one, its pipe
  // would never end and drain would not return.
  const pid_t pid = spawn(program, arguments, launch.environment, setup);
  ::close(output_pipe[1]);
  ::close(errors_pipe[1]);
  if (pid < 0) {
    ::close(output_pipe[0]);
    ::close(errors_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  RunResult result;
  drain(output_pipe[0], errors_pipe[0], pid, launch.deadline_ms, result);
  ::close(output_pipe[0]);
  ::close(errors_pipe[0]);
  // Waiting comes after draining, because a child blocked on a full pipe would never exit.
  const int wait_status = wait_for(pid);
  if (WIFEXITED(wait_status)) {
    result.exit_code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const Launch& launch) {
  return run_in(program, arguments, launch, "/dev/null");
}

RunResult run_program_in(const std::string& directory, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& input) {
  return run_in(program, arguments, Launch{.directory = directory}, input);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  return run_program(program, arguments, Launch{.environment = environment});
}

pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const Launch& launch) {
  // An empty output_file is replaced because a named initializer overrides the member default. No
  // pipe is used, and standard error stays this process's own.
  const ChildSetup setup{
      .directory = launch.directory,
      .input_fd = launch.input_fd,
      .output_file = launch.output_file.empty() ? "/dev/null" : launch.output_file,
      .output_mode = launch.append_output ? O_APPEND : O_TRUNC,
      .limits = launch.limits,
      .closed = launch.closed};
  return spawn(program, arguments, launch.environment, setup);
}

pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  return start_program(program, arguments, Launch{.environment = environment});
}

// Returns the raw wait status, to be read with WIFEXITED and its relatives. A wait interrupted by
// a signal is retried; other errors throw, as when the same child is waited for twice.
int wait_for(pid_t pid, struct rusage* usage) {
  int status = 0;
  while (::wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  return status;
}

std::string enroll_program() {
  return QOR4_ENROLL_PROGRAM;
}
std::string match_program() {
  return QOR4_MATCH_PROGRAM;
}

}  // namespace qor4::test
