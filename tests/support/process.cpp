/*
 * Starts child programs with posix_spawn and collects what they write and how they end. The
 * blocking calls meet in run_in, which sets up the descriptors, spawns, drains both pipes and then
 * waits. start_program returns right after spawning, and its caller later passes the process id to
 * wait_for. Both routes share spawn, which builds the argument vector and the environment.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace qor4::test {

namespace {

// Splits at white space with no quoting, so "qemu-aarch64 -L /opt/lib" gives three words. An unset
// or blank variable gives none, which spawn takes to mean a direct start.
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

// Spawns `program` through the launcher, if any, with `actions` applied to its descriptors.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment,
            const posix_spawn_file_actions_t& actions) {
  // argv and envp hold pointers into these strings, so the strings must stay alive and unchanged
  // until posix_spawn returns.
  const std::vector<std::string> launcher = launcher_words();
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

  pid_t pid = 0;
  // Started directly, `program` is used as a path with no search. With a launcher, its first word
  // is looked up on PATH and `program` is just an argument: launcher "qemu-aarch64" and program
  // "/b/tool" give argv {"qemu-aarch64", "/b/tool", ...}.
  const int spawned =
      launcher.empty()
          ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
          : ::posix_spawnp(&pid, launcher[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  return spawned == 0 ? pid : -1;
}

// Reads both pipes until their writers close them; either may fill while the other is read.
void drain(int output_fd, int errors_fd, RunResult& result) {
  std::array<pollfd, 2> fds = {{{output_fd, POLLIN, 0}, {errors_fd, POLLIN, 0}}};
  std::array<std::string*, 2> into = {&result.output, &result.errors};
  std::array<char, 4096> buffer{};
  // poll() skips entries with a negative descriptor, so setting one to -1 retires that pipe, and
  // the loop ends when both are retired.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event bit counts, not just POLLIN: a pipe whose writers have gone and that holds no
      // data reports POLLHUP alone, and the read below must still run to see its end.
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
  // O_CLOEXEC closes these descriptors in the child when it executes the program. The copies that
  // dup2 makes at 1 and 2 do not carry the flag, so those stay open.
  if (::pipe2(output_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(errors_pipe.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs the actions in the order they were added. The directory change comes first
  // so that relative input and output paths are taken from the new directory.
  if (!launch.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
  }
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (launch.output_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, output_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, launch.output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Without capture the child keeps the inherited standard error. The pipe then has no writer once
  // this process closes its end, so drain sees it end at once and result.errors stays empty.
  if (launch.capture_errors) {
    posix_spawn_file_actions_adddup2(&actions, errors_pipe[1], 2);
  }
  const pid_t pid = spawn(program, arguments, launch.environment, actions);
  // After the spawn this process also gives up its own write ends. Were they still open during
  // drain, the pipes would never report their end and poll() would wait forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(output_pipe[1]);
  ::close(errors_pipe[1]);
  if (pid < 0) {
    ::close(output_pipe[0]);
    ::close(errors_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  RunResult result;
  // Draining has to come before waiting: a child that fills a pipe blocks until someone reads it,
  // and so would never exit.
  drain(output_pipe[0], errors_pipe[0], result);
  ::close(output_pipe[0]);
  ::close(errors_pipe[0]);
  const int wait_status = wait_for(pid);
  // Just one of the two fields changes: exit(3) gives exit_code 3 and signal 0, while death by
  // signal 9 leaves exit_code at -1 and sets signal to 9.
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

// A failed start comes back as -1 instead of an exception. Otherwise the caller owns the process
// id and should hand it to wait_for, or the ended child stays behind as a zombie.
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const Launch& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!launch.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    // O_APPEND moves each write to the current end of the file, so runs that share one output file
    // add to it instead of overwriting each other.
    const int mode = launch.append_output ? O_APPEND : O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, 1, launch.output_file.c_str(),
                                     O_WRONLY | O_CREAT | mode, 0644);
  }
  const pid_t pid = spawn(program, arguments, launch.environment, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  return start_program(program, arguments, Launch{.environment = environment});
}

// Returns the raw status, to be decoded with WIFEXITED and its relatives. Check for -1 from
// start_program first, since wait4() takes that value as "any child".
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
