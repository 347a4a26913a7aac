/*
 * Draws a picture by running a Python script as a child process and reading back the SVG it
 * writes. draw finds the script, run_plotter runs it and waits for it, and the outcome is a
 * Picture whose `why` is filled when `drawn` is false. Scratch owns the folder for the files; draw
 * takes a folder's path and removes its own output from it.
 */
#include "eval/plotter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "eval/eval_io.h"
#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

constexpr std::string_view kPython = "/usr/bin/python3";

bool readable(const std::string& path) {
  return sys::access_path(path.c_str(), R_OK) == 0;
}

std::string executable_folder() {
  std::array<char, 4096> path{};
  const ssize_t length = sys::read_link("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) {
    return {};
  }
  // The link's text comes without a closing null, so the length bounds it. /usr/bin/tool gives
  // /usr/bin.
  const std::string_view whole(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = whole.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(whole.substr(0, slash));
}

std::string plot_script() {
  const char* chosen = std::getenv("QOR4_PLOT_SCRIPT");
  // A chosen path is returned without a test that it can be read; Python then complains of a bad
  // one itself, and run_plotter passes that line on.
  if (chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  const std::string folder = executable_folder();
  for (const std::string& candidate :
       {folder + "/qor4_plot.py", folder + "/../share/qor4/qor4_plot.py"}) {
    if (readable(candidate)) {
      return candidate;
    }
  }
  return {};
}

// Runs the program; its standard error's first line is kept as the reason when it fails.
bool run_plotter(std::vector<std::string> argv_text, std::string& why) {
  // Close-on-exec keeps both ends out of the child, except for the copy that adddup2 puts on its
  // standard error.
  std::array<int, 2> pipe_fds{};
  if (sys::make_pipe(pipe_fds, O_CLOEXEC) != 0) {
    why = std::string("cannot start the plotting script: ") + std::strerror(errno);
    return false;
  }
  // The pointers lead into argv_text, which must not change until the spawn is done; the list has
  // to end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& argument : argv_text) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  const int spawned = sys::spawn(pid, argv[0], &actions, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing end must be closed, or the reads below would never see the end of the
  // stream.
  static_cast<void>(sys::close(pipe_fds[1]));
  // The spawn call gives back the error number itself, so errno is not asked.
  if (spawned != 0) {
    static_cast<void>(sys::close(pipe_fds[0]));
    why = std::string(kPython) + " cannot be started: " + std::strerror(spawned);
    return false;
  }
  std::string errors;
  std::array<char, 4096> block{};
  // Read to the end before waiting: a child that writes more than the pipe holds would block, and
  // a parent waiting for it first would wait for ever.
  for (;;) {
    const ssize_t got = sys::read(pipe_fds[0], block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    errors.append(block.data(), static_cast<std::size_t>(got));
  }
  static_cast<void>(sys::close(pipe_fds[0]));
  int status = 0;
  while (sys::wait_for_process(pid, status) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return true;
  }
  // The script's own last line says why (a Python traceback ends with the error).
  while (!errors.empty() && errors.back() == '\n') {
    errors.pop_back();
  }
  const std::size_t last = errors.rfind('\n');
  why = last == std::string::npos ? errors : errors.substr(last + 1);
  if (why.empty()) {
    why = WIFEXITED(status)
              ? "the plotting script ended with status " + std::to_string(WEXITSTATUS(status))
              : "the plotting script was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return false;
}

}  // namespace

Scratch::Scratch(const std::string& page) {
  std::string pattern = page + ".plot-XXXXXX";
  // The unique name is written into `pattern` in place, so path_ is taken from it after the call.
  // On failure path_ stays empty and ok() is false.
  if (sys::make_scratch_folder(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

Scratch::~Scratch() {
  // The files go first, since only an empty folder can be removed.
  for (const std::string& written : files_) {
    static_cast<void>(sys::remove_path(written.c_str()));
  }
  if (!path_.empty()) {
    static_cast<void>(sys::remove_folder(path_.c_str()));
  }
}

// Ask ok() first: with an empty path_ the result would lie in the root folder. The name is noted
// for removal whether or not the file is ever written.
std::string Scratch::file(std::string_view name) {
  files_.push_back(path_ + "/" + std::string(name));
  return files_.back();
}

Picture draw(std::string_view kind, const std::vector<std::string>& arguments,
             const std::string& scratch) {
  Picture picture;
  const std::string script = plot_script();
  if (script.empty()) {
    picture.why = "the plotting script qor4_plot.py was not found";
    return picture;
  }
  if (sys::access_path(std::string(kPython).c_str(), X_OK) != 0) {
    picture.why = std::string(kPython) + " is not installed";
    return picture;
  }
  const std::string out = scratch + "/" + std::string(kind) + ".svg";
  std::vector<std::string> argv = {std::string(kPython), script, std::string(kind), out};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!run_plotter(argv, picture.why)) {
    // A script that failed midway may have left part of a picture, and Scratch does not know of
    // this file.
    static_cast<void>(sys::remove_path(out.c_str()));
    return picture;
  }
  std::string ignored;
  picture.drawn = read_whole(out, picture.svg, ignored);
  static_cast<void>(sys::remove_path(out.c_str()));
  if (!picture.drawn) {
    picture.why = "the plotting script wrote no picture";
  }
  return picture;
}

}  // namespace qor4::eval
