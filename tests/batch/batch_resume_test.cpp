// Kill safety: a batch killed at random moments (SIGKILL included) and resumed from its journal,
// as often as it takes, ends with exactly the files of an uninterrupted batch (its status and
// explain files and its exit status too), and every line's last printed status is the
// uninterrupted one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/batch/batch_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::batch_program;
using test::build_scene;
using test::describe_tree;
using test::RunResult;

// Starts qor4_batch in `dir` with standard output appended to `output`; returns its process id.
pid_t start_batch(const fs::path& dir, const std::vector<std::string>& arguments,
                  const fs::path& output) {
  // Appending keeps the statuses of earlier attempts, so after the last attempt the file holds the
  // output of the whole chain of runs.
  return test::start_program(
      batch_program(), arguments,
      test::Launch{
          .output_file = output.string(), .directory = dir.string(), .append_output = true});
}

// The exit status of the started batch, or -1 with `signal` set when a signal ended it.
int wait_for(pid_t pid, int& signal) {
  const int status = test::wait_for(pid);
  // No signal has the number 0, so 0 tells the caller that the process ended by itself; WTERMSIG
  // has a meaning only after WIFSIGNALED.
  signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last status printed for each line.
std::map<int, std::string> last_statuses(const std::string& output) {
  std::map<int, std::string> statuses;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t stop = output.find('\n', start);
    const std::string line = output.substr(start, stop - start);
    const std::size_t tab = line.find('\t');
    statuses[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    start = stop == std::string::npos ? output.size() : stop + 1;
  }
  return statuses;
}

TEST(BatchResume, KilledAtRandomMomentsAndResumedEndsAsAnUninterruptedBatch) {
  const test::PathPool pool = test::scene_paths();
  int all_kills = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    const std::string manifest = test::random_manifest(random, pool, 4000);
    const test::TempDir work;
    const fs::path whole = work.path() / "whole";
    const fs::path killed = work.path() / "killed";
    build_scene(whole);
    build_scene(killed);
    test::write_text(work.path() / "manifest", manifest);
    const std::string manifest_path = (work.path() / "manifest").string();
    const std::string journal = (work.path() / "journal").string();

    const auto started = std::chrono::steady_clock::now();
    // The status and explain files lie outside the trees compared.
    const auto kept_files = [&work](const std::string& name) {
      return std::vector<std::string>{"--status-file", (work.path() / (name + ".status")).string(),
                                      "--explain", (work.path() / (name + ".explain")).string()};
    };
    std::vector<std::string> whole_arguments = kept_files("whole");
    whole_arguments.insert(whole_arguments.end(), {"--jobs", "2", manifest_path});
    const RunResult uninterrupted =
        test::run_program_in(whole.string(), batch_program(), whole_arguments);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(uninterrupted.exit_code, test::expected_batch_exit(uninterrupted.output));

    const fs::path output = work.path() / "output";
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    int kills = 0;
    for (int attempt = 0;; ++attempt) {
      std::vector<std::string> arguments = kept_files("killed");
      arguments.insert(arguments.end(), {"--jobs", "2", "--journal", journal});
      if (attempt > 0) {
        arguments.emplace_back("--resume");
      }
      arguments.push_back(manifest_path);
      const pid_t pid = start_batch(killed, arguments, output);
      ASSERT_GT(pid, 0);
      int signal = 0;
      if (attempt < 8) {
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(took).count())(random));
        std::this_thread::sleep_for(delay);
        signal = signals[std::uniform_int_distribution<int>(0, 3)(random)];
        ::kill(pid, signal);
      }
      int ended_by = 0;
      const int exit_code = wait_for(pid, ended_by);
      if (ended_by == 0) {
        // The journal carries the counts: the last run's exit status covers the whole manifest.
        ASSERT_EQ(exit_code, uninterrupted.exit_code);
        break;
      }
      EXPECT_EQ(ended_by, signal);
      ++kills;
    }
    all_kills += kills;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(kills) + " kills");
    const std::map<int, std::string> resumed = last_statuses(test::read_text(output));
    const std::map<int, std::string> expected = last_statuses(uninterrupted.output);
    std::string differences;
    for (const auto& [line, status] : expected) {
      const auto found = resumed.find(line);
      const std::string got = found == resumed.end() ? "none" : found->second;
      if (got != status) {
        differences += "line " + std::to_string(line) + ": " + got + " instead of " + status + "\n";
      }
    }
    EXPECT_EQ(resumed.size(), expected.size());
    EXPECT_EQ(differences, "");
    EXPECT_EQ(describe_tree(killed), describe_tree(whole));
    // Each line's final status once, in manifest order, and the reasons likewise.
    EXPECT_EQ(test::read_text(work.path() / "killed.status"),
              test::read_text(work.path() / "whole.status"));
    EXPECT_EQ(test::read_text(work.path() / "whole.status"), uninterrupted.output);
    EXPECT_EQ(test::read_text(work.path() / "killed.explain"),
              test::read_text(work.path() / "whole.explain"));
    if (HasFailure()) {
      return;
    }
  }
  EXPECT_GT(all_kills, 0) << "every batch ended before its kill: nothing was resumed";
}

TEST(BatchResume, AFinishedJournalResumesToNothingAndAMissingOneStartsAtTheTop) {
  const test::TempDir work;
  build_scene(work.path());
  // The second line needs the t_new that the first one enrols, since the scene starts without it.
  const std::string manifest =
      "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_new\tqor4.conf\tlog_main\n";
  test::write_text(work.path() / "manifest", manifest);
  const std::string journal = (work.path() / "journal").string();
  const std::vector<std::string> resume = {"--journal", journal, "--resume",
                                           (work.path() / "manifest").string()};
  const RunResult first = test::run_program_in(work.path().string(), batch_program(), resume);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, "1\t0\n2\t0\n");
  const std::string log = test::read_text(work.path() / "log_main");
  const RunResult again = test::run_program_in(work.path().string(), batch_program(), resume);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.output, "");
  // Empty output alone would not rule out lines that ran again without printing; the unchanged log
  // rules out a repeat that wrote to it.
  EXPECT_EQ(test::read_text(work.path() / "log_main"), log);
}

// A kill before the journal's first record leaves its header alone, and may come before the
// header names the status and explain files: a resume then starts at the top, with the files it
// names, whatever the header says of them.
TEST(BatchResume, AJournalWithoutARecordResumesFromTheTopWithTheFilesNamed) {
  struct Case {
    const char* name;
    std::uint64_t status_inode;
    std::uint64_t explain_inode;
  };
  const Case cases[] = {{"the header names no file yet", 0, 0},
                        {"the header names other files", 12345, 67890}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir work;
    build_scene(work.path());
    test::write_text(work.path() / "manifest",
                     "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
                     "match\tb.tif\tt_new\tmissing.conf\tlog_main\n");
    test::write_text(work.path() / "statuses", "1\t0\n");  // a status before the kill
    std::string header = "QOR4JOUR";
    const auto put = [&header](std::uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
      }
    };
    put(2, 4);    // the format
    put(960, 4);  // the slot's size
    put(c.status_inode, 8);
    put(c.explain_inode, 8);
    test::write_text(work.path() / "journal", header);
    const std::vector<std::string> resume = {"--journal", "journal",   "--resume", "--status-file",
                                             "statuses",  "--explain", "reasons",  "manifest"};
    const RunResult resumed = test::run_program_in(work.path().string(), batch_program(), resume);
    EXPECT_EQ(resumed.exit_code, 5);
    EXPECT_EQ(resumed.output, "1\t0\n2\t2\n");
    EXPECT_EQ(test::read_text(work.path() / "statuses"), "1\t0\n2\t2\n");
    // Resumed again, it finds the batch finished, with those files.
    const RunResult again = test::run_program_in(work.path().string(), batch_program(), resume);
    EXPECT_EQ(again.exit_code, 5);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(test::read_text(work.path() / "statuses"), "1\t0\n2\t2\n");
  }
}

}  // namespace
}  // namespace qor4
