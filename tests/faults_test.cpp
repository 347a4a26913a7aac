// The two programs against hostile surroundings: full devices, folders and missing folders in
// each of the four roles, empty and over-long paths, and runs killed at any moment (an image cut
// under its mapping is tested at a fixed step in faults/system_calls_test.cpp). Tests run as root,
// so permission bits are no way to make a file unopenable; these means work for everyone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/result_log.h"
#include "shared/template_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::enroll_program;
using test::match_program;
using test::read_text;
using test::run_program;
using test::RunResult;
using test::start_program;
using test::template_file_bytes;
using test::wait_for;

// The longest path the system opens is 4,095 characters (PATH_MAX counts the terminating zero).
constexpr std::size_t kLongestPath = 4'095;

// A path of exactly `length` characters under `folder`: folders of 200-character names (a name
// may have 255), created, then a file name of `fill` characters.
std::string path_of_length(const std::string& folder, std::size_t length, char fill) {
  std::string path = folder;
  while (length - path.size() > 256) {
    path += "/" + std::string(200, 'd');
  }
  fs::create_directories(path);
  return path + "/" + std::string(length - path.size() - 1, fill);
}

class Faults : public ::testing::Test {
 protected:
  Faults() {
    test::write_text(config(), "");
    test::write_bytes(image(), test::uniform_tiff(300, 300, 151));
    test::write_bytes(stored(), template_file_bytes(100.0F));
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string config() const { return file("qor4.conf"); }
  std::string image() const { return file("image.tif"); }
  std::string stored() const { return file("template"); }
  std::string log() const { return file("results.log"); }
  std::string folder() const { return dir_.path().string(); }

 private:
  test::TempDir dir_;
};

enum Role { kImage, kTemplate, kConfig, kLog };

TEST_F(Faults, EachRoleGivesItsOwnStatusForUnusableFiles) {
  // Every name in it is short enough; only the whole is one character too long.
  const std::string too_long = path_of_length(folder(), kLongestPath + 1, 'x');
  struct Means {
    std::string name;
    std::string path;
    int enrol[4];  // expected exit status by role: image, template, config, log
    int match[4];
  };
  // Writing a template to /dev/full fails; reading one gives zeros, the template 0.0.
  const Means means[] = {
      {"a folder that does not exist", file("no/such/folder/file"), {4, 7, 2, 3}, {4, 5, 2, 3}},
      {"a folder", folder(), {6, 7, 0, 3}, {6, 5, 0, 3}},
      {"an empty path", "", {4, 7, 2, 3}, {4, 5, 2, 3}},
      {"a path of 4,096 characters", too_long, {4, 7, 2, 3}, {4, 5, 2, 3}},
      {"/dev/full", "/dev/full", {6, 7, 0, 8}, {6, 0, 0, 8}},
  };
  for (const Means& m : means) {
    for (const bool enrolment : {true, false}) {
      for (const Role role : {kImage, kTemplate, kConfig, kLog}) {
        std::vector<std::string> arguments = {image(), stored(), config(), log()};
        arguments[role] = m.path;
        const int expected = enrolment ? m.enrol[role] : m.match[role];
        SCOPED_TRACE(m.name + " as argument " + std::to_string(role + 1) + " of " +
                     (enrolment ? "enrolment" : "matching"));
        fs::remove(log());
        test::write_bytes(stored(), template_file_bytes(100.0F));
        const RunResult result =
            run_program(enrolment ? enroll_program() : match_program(), arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, expected);
        EXPECT_EQ(result.output, "");
        if (role != kLog) {
          // A line is written only by a run that ends with 0, and then the whole line.
          const std::string line =
              arguments[kImage] + " " + arguments[kTemplate] + (enrolment ? " OK\n" : " OK ");
          if (expected == 0) {
            EXPECT_EQ(read_text(log()).rfind(line, 0), 0U) << read_text(log());
          } else {
            EXPECT_FALSE(fs::exists(log()));
          }
        }
      }
    }
  }
}

TEST_F(Faults, PathsOfTheLongestOpenableLengthWorkInEveryRole) {
  const std::string image_path = path_of_length(folder(), kLongestPath, 'i');
  const std::string template_path = path_of_length(folder(), kLongestPath, 't');
  const std::string config_path = path_of_length(folder(), kLongestPath, 'c');
  const std::string log_path = path_of_length(folder(), kLongestPath, 'l');
  for (const std::string* path : {&image_path, &template_path, &config_path, &log_path}) {
    ASSERT_EQ(path->size(), kLongestPath);
  }
  test::write_bytes(image_path, test::uniform_tiff(300, 300, 100));
  test::write_text(config_path, "");
  const std::vector<std::string> arguments = {image_path, template_path, config_path, log_path};
  EXPECT_EQ(run_program(enroll_program(), arguments).exit_code, 0);
  EXPECT_EQ(run_program(match_program(), arguments).exit_code, 0);
  EXPECT_EQ(read_text(log_path), image_path + " " + template_path + " OK\n" + image_path + " " +
                                     template_path + " OK 1.000000\n");
}

// Runs `program` with a limit on the size of the files it writes (inherited from this process,
// whose own limit is put back at once).
RunResult run_with_file_size_limit(rlim_t limit, const std::string& program,
                                   const std::vector<std::string>& arguments) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &lowered);
#if defined(QOR4_COVERAGE_BUILD)
  // The coverage counters a run writes at exit exceed the limit themselves; ignoring SIGXFSZ
  // (the run inherits that) lets them fail quietly. Other builds check that the run does not
  // die of it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
#endif
  RunResult result = run_program(program, arguments);
#if defined(QOR4_COVERAGE_BUILD)
  std::signal(SIGXFSZ, previous);
#endif
  setrlimit(RLIMIT_FSIZE, &saved);
  return result;
}

TEST_F(Faults, AFileSizeLimitIsAFailureToWriteNotACrash) {
  const std::string earlier = "earlier\n";  // 8 bytes already in the log
  const std::string matching_line = image() + " " + stored() + " OK 0.800000\n";
  struct Case {
    std::string name;
    bool enrolment;
    rlim_t limit;
    int exit_code;
    std::string log;            // the log afterwards
    std::size_t template_size;  // the template's size afterwards
  };
  const Case cases[] = {
      // The system writes what fits below the limit: the start of the line stays (exit 8 says
      // the line did not reach the log whole).
      {"the limit cuts the line", false, 12, 8, earlier + matching_line.substr(0, 4), 4},
      {"the log is at the limit", false, 8, 8, earlier, 4},
      {"the log is at the limit after the template", true, 8, 8, earlier, 4},
      // The template is written over in place: one cut short is emptied, so that matching
      // refuses it rather than reading 2 new bytes on 2 old ones.
      {"the limit cuts the template", true, 2, 7, earlier, 0},
      {"no file may grow", true, 0, 7, earlier, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_text(log(), earlier);
    test::write_bytes(stored(), template_file_bytes(100.0F));
    const RunResult result =
        run_with_file_size_limit(c.limit, c.enrolment ? enroll_program() : match_program(),
                                 {image(), stored(), config(), log()});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(read_text(log()), c.log);
    EXPECT_EQ(fs::file_size(stored()), c.template_size);
  }
  // A template cut short is refused by matching.
  EXPECT_EQ(run_program(match_program(), {image(), stored(), config(), log()}).exit_code, 5);
}

// In one long-lived process (a fresh one here, with SIGXFSZ's default action): a write that a
// file size limit stops is a failure to write, and afterwards no signal is left held or pending,
// so the process goes on and later writes succeed. Ends the process with 0 when all of that holds.
[[noreturn]] void write_past_a_file_size_limit(const RunPaths& full, const RunPaths& other) {
  static_cast<void>(std::signal(SIGXFSZ, SIG_DFL));
  const rlimit limit{8, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      append_enrolment_line(full, Outcome::ok) != ExitStatus::log_write_failed) {
    std::_Exit(2);
  }
  sigset_t held;
  sigset_t pending;
  if (pthread_sigmask(SIG_SETMASK, nullptr, &held) != 0 || sigpending(&pending) != 0 ||
      sigismember(&held, SIGXFSZ) == 1 || sigismember(&pending, SIGXFSZ) == 1 ||
      sigismember(&held, SIGTERM) == 1) {
    std::_Exit(3);
  }
  const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0 ||
      append_enrolment_line(other, Outcome::ok) != ExitStatus::ok) {
    std::_Exit(4);
  }
  const bool unchanged = test::read_text(full.outputfile) == "earlier\n";
  const bool appended = test::read_text(other.outputfile) == "image.tif template OK\n";
  std::_Exit(unchanged && appended ? 0 : 5);
}

TEST(FileSizeLimitDeathTest, ALongLivedCallerGoesOnAfterAFailedWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const std::string full_log = dir.file("full.log");
  const std::string other_log = dir.file("other.log");
  test::write_text(full_log, "earlier\n");
  test::write_text(other_log, "");
  const RunPaths full{"image.tif", "template", "config", full_log.c_str()};
  const RunPaths other{"image.tif", "template", "config", other_log.c_str()};
  // The child runs this test afresh, in a scratch folder of its own.
  EXPECT_EXIT(write_past_a_file_size_limit(full, other), testing::ExitedWithCode(0), "");
}

TEST_F(Faults, ARunKilledAtAnyMomentNeverLeavesAPartOfALine) {
  // Long paths make the line long (about 8 KiB, three pages of the file), so a torn write would
  // show. SIGTERM is what a caller's time limit sends; SIGKILL cannot be held back, and the
  // system may then end a write between two pages of the file.
  const std::string image_path = path_of_length(folder(), kLongestPath, 'i');
  const std::string template_path = path_of_length(folder(), kLongestPath, 't');
  test::write_bytes(image_path, test::uniform_tiff(640, 640, 151));
  test::write_bytes(template_path, template_file_bytes(100.0F));
  // Kill moments spread over the whole length of a run, measured here (the median of three).
  std::vector<std::chrono::microseconds> lengths;
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(
        wait_for(start_program(match_program(), {image_path, template_path, config(), log()})), 0);
    lengths.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin));
  }
  std::sort(lengths.begin(), lengths.end());
  const auto span = static_cast<std::uint32_t>(lengths[1].count() * 3 / 2 + 1);
  // The line every run writes, from the three runs just made.
  const std::string clean_lines = read_text(log());
  const std::string line = clean_lines.substr(0, clean_lines.size() / 3);
  ASSERT_EQ(clean_lines, line + line + line);
  ASSERT_EQ(line.rfind(image_path + " " + template_path + " OK ", 0), 0U);
  fs::remove(log());
  std::mt19937 random(4242);
  int killed = 0;
  int finished = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t pid = start_program(match_program(), {image_path, template_path, config(), log()});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
    kill(pid, SIGTERM);
    const int status = wait_for(pid);
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      ++finished;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
  // Every line in the log is whole, and there is one for each run that finished (a run killed
  // after its write also leaves one).
  const std::string text = fs::exists(log()) ? read_text(log()) : "";
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string got; std::getline(lines, got);) {
    EXPECT_TRUE(got + "\n" == line) << "a torn line of " << got.size() << " characters";
    ++count;
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  EXPECT_GE(count, static_cast<std::size_t>(finished));
  EXPECT_LE(count, 100U);
  std::printf("killed runs: %d killed, %d finished, %zu lines\n", killed, finished, count);
}

}  // namespace
}  // namespace qor4

namespace qor4 {
namespace {

// Reads what is in the pipe now (up to `limit` bytes, all when 0) until the writer closes it.
std::string drain(int fd, std::size_t limit) {
  std::string got;
  std::array<char, 1'024> buffer{};
  while (limit == 0 || got.size() < limit) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(Faults, ASignalArrivingDuringTheWriteOfTheLineEndsTheRunOnlyAfterIt) {
  // The log is a pipe of one page that the test reads slowly: the line (longer than a page)
  // goes out in part, the writer waits for room, and the signal arrives while it waits.
  const std::string image_path = path_of_length(folder(), kLongestPath, 'i');
  const std::string template_path = path_of_length(folder(), kLongestPath, 't');
  test::write_bytes(image_path, test::uniform_tiff(300, 300, 151));
  test::write_bytes(template_path, template_file_bytes(100.0F));
  const std::string pipe_path = file("log.pipe");
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  struct Case {
    bool enrolment;
    int signal;
    std::string line;
  };
  const Case cases[] = {
      {false, SIGTERM, image_path + " " + template_path + " OK 0.800000\n"},
      {false, SIGINT, image_path + " " + template_path + " OK 0.800000\n"},
      {true, SIGHUP, image_path + " " + template_path + " OK\n"},
      {true, SIGALRM, image_path + " " + template_path + " OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enrolment ? "enrolment" : "matching") + ", signal " +
                 std::to_string(c.signal));
    const int reader = ::open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4'096), 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    const pid_t pid = start_program(c.enrolment ? enroll_program() : match_program(),
                                    {image_path, template_path, config(), pipe_path});
    ASSERT_GT(pid, 0);
    // A read finds the end of the pipe at once while no writer has opened it: wait for data.
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    std::string got = drain(reader, 1);
    // The writer fills the page and waits for room; the signal comes while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, c.signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got += drain(reader, 0);
    ::close(reader);
    const int status = wait_for(pid);
    EXPECT_TRUE(got == c.line) << got.size() << " of " << c.line.size() << " characters";
    // The signal still ends the run, after the line: it was held back, not ignored.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  }
}

}  // namespace
}  // namespace qor4
