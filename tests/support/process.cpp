#include "process.h"

#include <fcntl.h>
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

// QOR4_TEST_LAUNCHER ("qemu-aarch64", or a command with options) starts every program through
// that command: tests built for another CPU run programs the kernel cannot start by itself.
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

}  // namespace

namespace {

RunResult run(const std::string& directory, const std::string& input, const std::string& program,
              const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment) {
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

  std::array<int, 2> pipe_ends{};
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);

  pid_t pid = 0;
  const int spawned =
      launcher.empty()
          ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
          : ::posix_spawnp(&pid, launcher[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    throw std::runtime_error("cannot start " + program);
  }

  RunResult result;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    result.output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  if (WIFEXITED(wait_status)) {
    result.exit_code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  return run("", "/dev/null", program, arguments, environment);
}

RunResult run_program_in(const std::string& directory, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& input) {
  return run(directory, input, program, arguments, {});
}

std::string enroll_program() {
  return QOR4_ENROLL_PROGRAM;
}
std::string match_program() {
  return QOR4_MATCH_PROGRAM;
}

}  // namespace qor4::test
