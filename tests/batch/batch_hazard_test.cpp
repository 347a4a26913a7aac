// Conditions under which a batch could lose or invent a result: low descriptor, file size and
// address space limits, another writer on a log, journals that are not the run's own, the batch's
// own descriptors named by a line, and a manifest on a pipe that pauses. In each the batch gives
// what the same lines give as separate processes under the same conditions, or it stops with
// exit 2 and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::batch_program;
using test::build_scene;
using test::describe_tree;
using test::Launch;
using test::Limit;
using test::RunResult;

// Every batch run here is killed after this: no test hangs on a batch that waits for ever.
constexpr int kDeadlineMs = 10000;

// A started process that is killed and reaped when the test leaves, unless it was reaped.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(test::wait_for(pid_));
    }
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Its wait status once it has ended within `ms`, else -1 (it still runs).
  int ended_within(int ms) {
    const auto until = steady_clock::now() + milliseconds(ms);
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(milliseconds(5));
    } while (steady_clock::now() < until);
    return -1;
  }

 private:
  pid_t pid_;
};

// Polls `ready` every few milliseconds for at most `ms`.
bool wait_until(const std::function<bool()>& ready, int ms) {
  const auto until = steady_clock::now() + milliseconds(ms);
  while (!ready()) {
    if (steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Whether process `pid` holds a descriptor on a file named `name`.
bool holds_open(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error).filename() == name) {
      return true;
    }
  }
  return false;
}

std::string lines_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// The batch in `dir` with `arguments`, killed after kDeadlineMs.
RunResult run_batch(const fs::path& dir, const std::vector<std::string>& arguments,
                    const std::vector<Limit>& limits = {}) {
  return test::run_program(batch_program(), arguments,
                           Launch{.capture_errors = true,
                                  .directory = dir.string(),
                                  .limits = limits,
                                  .deadline_ms = kDeadlineMs});
}

void expect_not_aborted(const RunResult& result) {
  EXPECT_FALSE(result.timed_out) << "the batch still ran after " << kDeadlineMs << " ms";
  EXPECT_EQ(result.signal, 0) << "the batch was killed by signal " << result.signal
                              << "; standard error:\n"
                              << result.errors;
}

// --- Descriptor limits ----------------------------------------------------------------------
// Pins: under a low RLIMIT_NOFILE the batch keeps what it holds open within the limit, so a
// manifest naming more logs than the limit gives the statuses and bytes of separate processes.

class DescriptorLimit : public testing::TestWithParam<rlim_t> {};

TEST_P(DescriptorLimit, ManyLogsGiveWhatProcessesGiveUnderTheSameLimit) {
#if defined(QOR4_INSTRUMENTED_BUILD)
  // UBSan checks a vptr by writing the memory through a pipe, which a full table refuses: it then
  // reports valid objects as invalid.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    const std::string log = "log_" + std::to_string(1000 + i).substr(1);
    lines.push_back(i % 2 == 0 ? "match\ta.tif\tt_good\tqor4.conf\t" + log
                               : "enroll\tb.tif\tt_" + log + "\tqor4.conf\t" + log);
  }
  const std::string manifest = lines_of(lines);
  const test::TempDir work;
  const fs::path batch = work.path() / "batch";
  const fs::path processes = work.path() / "processes";
  build_scene(batch);
  build_scene(processes);
  test::write_text(work.path() / "manifest", manifest);
  const std::vector<Limit> limits = {{RLIMIT_NOFILE, GetParam()}};

  const RunResult result =
      run_batch(batch, {"--jobs", "2", (work.path() / "manifest").string()}, limits);
  expect_not_aborted(result);
  EXPECT_EQ(result.output, test::run_as_processes(processes, manifest, limits));
  EXPECT_EQ(describe_tree(batch), describe_tree(processes));
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit, testing::Values(20, 64, 256));

// --- Other writers ----------------------------------------------------------------------------

// Sets or clears the append-only attribute; false where the filesystem has none.
bool set_append_only(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Clears the attribute again, so that the scratch folder can be removed.
class AppendOnly {
 public:
  explicit AppendOnly(fs::path path) : path_(std::move(path)), set_(set_append_only(path_, true)) {}
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  ~AppendOnly() {
    if (set_) {
      set_append_only(path_, false);
    }
  }
  [[nodiscard]] bool set() const { return set_; }

 private:
  fs::path path_;
  bool set_;
};

// Holds every open of one file until released: fanotify permission events, as root.
class OpenGate {
 public:
  explicit OpenGate(const fs::path& path)
      : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 &&
        ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  ~OpenGate() { release(); }
  [[nodiscard]] bool armed() const { return fd_ >= 0; }
  // Waits at most `ms` for an open of the file to be held.
  bool wait_for_open(int ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, ms) != 1) {
      return false;
    }
    fanotify_event_metadata event{};
    if (::read(fd_, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) {
      return false;
    }
    held_ = event.fd;
    return true;
  }
  // Lets the held open and every later one go on.
  void release() {
    if (held_ >= 0) {
      const fanotify_response allow{held_, FAN_ALLOW};
      static_cast<void>(::write(fd_, &allow, sizeof allow));
      ::close(held_);
      held_ = -1;
    }
    if (fd_ >= 0) {
      ::close(fd_);  // closing the group allows whatever it still holds
      fd_ = -1;
    }
  }

 private:
  int fd_;
  int held_ = -1;
};

// Pins: a grouped log write that fails (here past RLIMIT_FSIZE) never removes bytes another
// program appended to the log meanwhile; a status printed 0 means the line is in the log.
TEST(OtherWriters, FailedGroupWriteKeepsAnotherWritersBytes) {
  const test::TempDir work;
  const fs::path dir = work.path() / "scene";
  build_scene(dir);
  fs::copy_file(dir / "b.tif", dir / "slow.tif");
  OpenGate gate(dir / "slow.tif");
  if (!gate.armed()) {
    GTEST_SKIP() << "fanotify permission events are not allowed here: " << std::strerror(errno);
  }
  // Six lines go to "shared", the last five gathered in one group; the seventh waits for the
  // thread that measures its image, whose open the gate holds while the test appends to
  // "shared". The group goes out after that, past the size limit.
  std::vector<std::string> lines(6, "match\ta.tif\tt_good\tqor4.conf\tshared");
  lines.emplace_back("match\tslow.tif\tt_good\tqor4.conf\tother");
  test::write_text(work.path() / "manifest", lines_of(lines));
  const fs::path output = work.path() / "output";

  Child batch(test::start_program(batch_program(),
                                  {"--jobs", "2", (work.path() / "manifest").string()},
                                  Launch{.output_file = output.string(),
                                         .directory = dir.string(),
                                         .limits = {{RLIMIT_FSIZE, 100}}}));
  ASSERT_GT(batch.pid(), 0);
  ASSERT_TRUE(gate.wait_for_open(kDeadlineMs)) << "the batch never opened the image";
  ASSERT_TRUE(wait_until([&] { return holds_open(batch.pid(), "shared"); }, kDeadlineMs))
      << "the batch never opened the log";
  std::this_thread::sleep_for(milliseconds(200));  // the other five lines join the group
  const std::string other = "a line of another program\n";
  {
    std::ofstream log(dir / "shared", std::ios::app | std::ios::binary);
    log << other;
    ASSERT_TRUE(log.flush().good());
  }
  gate.release();  // the seventh line goes on
  const int status = batch.ended_within(kDeadlineMs);
  ASSERT_NE(status, -1) << "the batch did not end";
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;

  const std::string log = test::read_text(dir / "shared");
  EXPECT_NE(log.find(other), std::string::npos)
      << "the other program's line was removed; the log holds:\n"
      << log;
  // Every line printed 0 is a whole line of the log.
  const std::string printed = test::read_text(output);
  int ok_lines = 0;
  for (int line = 1; line <= 6; ++line) {
    ok_lines += printed.find(std::to_string(line) + "\t0\n") != std::string::npos ? 1 : 0;
  }
  int whole_lines = 0;
  for (std::size_t at = log.find("a.tif t_good"); at != std::string::npos;
       at = log.find("a.tif t_good", at + 1)) {
    whole_lines += log.find('\n', at) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(whole_lines, ok_lines) << "statuses printed:\n" << printed << "log:\n" << log;
}

// Pins: on an append-only log, where the batch cannot cut a failed group back, the statuses are
// those of separate processes under the same size limit: a line that reached the log is 0.
TEST(OtherWriters, AppendOnlyLogGivesWhatProcessesGive) {
#if defined(QOR4_FILE_SIZE_LIMIT_KILLS)
  GTEST_SKIP() << "in this build the programs die by SIGXFSZ under a file size limit";
#endif
  const test::TempDir work;
  const fs::path batch = work.path() / "batch";
  const fs::path processes = work.path() / "processes";
  build_scene(batch);
  build_scene(processes);
  test::write_text(batch / "shared", "");
  test::write_text(processes / "shared", "");
  const AppendOnly batch_log(batch / "shared");
  const AppendOnly processes_log(processes / "shared");
  if (!batch_log.set() || !processes_log.set()) {
    GTEST_SKIP() << "the filesystem of the scratch folder has no append-only attribute";
  }
  const std::string manifest =
      lines_of(std::vector<std::string>(8, "match\ta.tif\tt_good\tqor4.conf\tshared"));
  test::write_text(work.path() / "manifest", manifest);
  const std::vector<Limit> limits = {{RLIMIT_FSIZE, 100}};

  const RunResult result =
      run_batch(batch, {"--jobs", "1", (work.path() / "manifest").string()}, limits);
  expect_not_aborted(result);
  EXPECT_EQ(result.output, test::run_as_processes(processes, manifest, limits));
  EXPECT_EQ(test::read_text(batch / "shared"), test::read_text(processes / "shared"));
}

// --- Memory and threads -------------------------------------------------------------------------
// Pins: under an address-space limit that lets the batch run on one thread but leaves no room
// for fifteen threads' stacks, --jobs 15 does not abort: either it ends with exit 2, a message
// and the status of every line it completed, or it gives the result of separate processes.

TEST(MemoryLimit, ManyJobsUnderAnAddressSpaceLimitEndCleanly) {
#if defined(QOR4_INSTRUMENTED_BUILD)
  GTEST_SKIP() << "sanitizers reserve more address space than any limit here leaves";
#endif
  if (std::getenv("QOR4_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "the limit would bind the launcher, not the batch";
  }
  std::mt19937 random(17);
  const std::string manifest = test::random_manifest(random, test::scene_paths(), 300);
  const test::TempDir work;
  test::write_text(work.path() / "manifest", manifest);
  const std::string manifest_path = (work.path() / "manifest").string();
  const auto fresh_scene = [&](const std::string& name) {
    fs::path dir = work.path() / name;
    fs::remove_all(dir);
    build_scene(dir);
    return dir;
  };

  // The smallest limit, in steps of 4 MiB, under which one job runs the manifest through.
  constexpr rlim_t kStep = rlim_t{4} << 20;
  rlim_t limit = 0;
  for (rlim_t tried = 4 * kStep; tried <= 256 * kStep && limit == 0; tried += kStep) {
    const fs::path dir = fresh_scene("calibration");
    const RunResult one = run_batch(dir, {"--jobs", "1", manifest_path}, {{RLIMIT_AS, tried}});
    if (one.signal == 0 && one.exit_code == test::expected_batch_exit(one.output)) {
      limit = tried + kStep;
    }
  }
  ASSERT_NE(limit, 0U) << "one job did not run under 1 GiB of address space";

  const fs::path dir = fresh_scene("batch");
  const RunResult result = run_batch(dir, {"--jobs", "15", manifest_path}, {{RLIMIT_AS, limit}});
  expect_not_aborted(result);
  const std::string expected = test::run_as_processes(fresh_scene("processes"), manifest);
  if (result.exit_code == 0 || result.exit_code == 5) {  // it ran through
    EXPECT_EQ(result.exit_code, test::expected_batch_exit(expected));
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(describe_tree(dir), describe_tree(work.path() / "processes"));
    return;
  }
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_FALSE(result.errors.empty()) << "exit 2 without a message";
  // What was printed is the processes' first lines, and the files are what those lines leave.
  ASSERT_EQ(expected.substr(0, result.output.size()), result.output);
  // The manifest up to the last line printed (blank lines and comments print nothing).
  std::size_t done = 0;
  if (!result.output.empty()) {
    const std::size_t last = result.output.rfind('\n', result.output.size() - 2);
    done = std::stoul(result.output.substr(last == std::string::npos ? 0 : last + 1));
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < done; ++i) {
    end = manifest.find('\n', end) + 1;
  }
  test::run_as_processes(fresh_scene("first_lines"), manifest.substr(0, end));
  EXPECT_EQ(describe_tree(dir), describe_tree(work.path() / "first_lines"));
}

// --- The journal knows its manifest --------------------------------------------------------------
// Pins: a journal that is not this manifest's own whole journal is refused with exit 2 before
// anything changes: another manifest's, garbage, one with both slots damaged, the manifest
// itself, and one another batch holds.

const std::vector<std::string> kPlainLines = {
    "enroll\ta.tif\tt_new\tqor4.conf\tlog_main", "match\tb.tif\tt_good\tqor4.conf\tlog_main",
    "enroll\tc.tif\tt_other\tqor4.conf\tlog_second", "match\ta.tif\tt_new\tqor4.conf\tlog_old"};

// A scene with the plain manifest "plain.tsv" and a FIFO image "pipe.tif".
fs::path journal_scene(const test::TempDir& work) {
  fs::path dir = work.path() / "scene";
  build_scene(dir);
  test::write_text(dir / "plain.tsv", lines_of(kPlainLines));
  EXPECT_EQ(::mkfifo((dir / "pipe.tif").c_str(), 0644), 0);
  return dir;
}

// Starts a batch with --journal `journal` on a manifest whose second line waits on the FIFO
// image; returns once the first line's record is in the journal.
pid_t start_blocked_batch(const fs::path& dir, const std::string& journal) {
  test::write_text(dir / "blocking.tsv", lines_of({"enroll\ta.tif\tt_1\tqor4.conf\tlog_a",
                                                   "match\tpipe.tif\tt_good\tqor4.conf\tlog_a"}));
  const pid_t pid =
      test::start_program(batch_program(), {"--jobs", "1", "--journal", journal, "blocking.tsv"},
                          Launch{.directory = dir.string()});
  std::error_code error;
  // The header and one slot.
  wait_until([&] { return fs::file_size(dir / journal, error) >= 32 + 960 && !error; },
             kDeadlineMs);
  std::this_thread::sleep_for(milliseconds(100));
  return pid;
}

void expect_refused(const fs::path& dir, const std::vector<std::string>& arguments) {
  const std::string before = describe_tree(dir);
  const RunResult result = run_batch(dir, arguments);
  expect_not_aborted(result);
  EXPECT_EQ(result.exit_code, 2) << "standard output:\n" << result.output;
  EXPECT_FALSE(result.errors.empty()) << "refused without a message";
  EXPECT_EQ(describe_tree(dir), before);
}

TEST(JournalIdentity, ResumeWithAnotherManifestIsRefused) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  {
    const Child killed(start_blocked_batch(dir, "journal"));  // killed here, as by a crash
  }
  // The other manifest's first line names a log the journal's first line never had.
  test::write_text(dir / "victim", "a line that must stay\n");
  test::write_text(dir / "other.tsv", "match\tb.tif\tt_good\tqor4.conf\tvictim\n");
  expect_refused(dir, {"--journal", "journal", "--resume", "other.tsv"});
}

struct DamagedJournal {
  const char* name;
  std::function<void(const fs::path& dir)> make;  // writes "journal" for plain.tsv
};

void PrintTo(const DamagedJournal& damaged, std::ostream* out) {
  *out << damaged.name;
}

// Writes "journal" by a whole run of plain.tsv, then lets `damage` change its bytes (more than
// `least` of them).
void damage_whole_journal(const fs::path& dir, std::size_t least,
                          const std::function<void(std::vector<std::uint8_t>&)>& damage) {
  ASSERT_EQ(run_batch(dir, {"--journal", "journal", "plain.tsv"}).exit_code, 0);
  std::vector<std::uint8_t> bytes = test::read_bytes(dir / "journal");
  ASSERT_GT(bytes.size(), least);
  damage(bytes);
  test::write_bytes(dir / "journal", bytes);
}

class JournalDamage : public testing::TestWithParam<DamagedJournal> {};

TEST_P(JournalDamage, ResumeIsRefused) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  GetParam().make(dir);
  expect_refused(dir, {"--journal", "journal", "--resume", "plain.tsv"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalDamage,
    testing::Values(
        DamagedJournal{"Garbage",
                       [](const fs::path& dir) {
                         std::string text;
                         for (int i = 0; i < 20; ++i) {
                           text += "this file is not a journal\n";
                         }
                         test::write_text(dir / "journal", text);
                       }},
        // A whole run's journal with every byte after its first eight overwritten: no whole
        // slot is left.
        DamagedJournal{"NoWholeSlot",
                       [](const fs::path& dir) {
                         damage_whole_journal(dir, 8, [](std::vector<std::uint8_t>& bytes) {
                           std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0x5a});
                         });
                       }},
        // The same with the 16-byte header left whole: its slots hold no whole record.
        DamagedJournal{"HeaderWithoutAWholeSlot",
                       [](const fs::path& dir) {
                         damage_whole_journal(dir, 32, [](std::vector<std::uint8_t>& bytes) {
                           std::fill(bytes.begin() + 32, bytes.end(), std::uint8_t{0x5a});
                         });
                       }},
        // A whole journal whose header names a later format.
        DamagedJournal{"LaterFormat",
                       [](const fs::path& dir) {
                         damage_whole_journal(
                             dir, 8, [](std::vector<std::uint8_t>& bytes) { bytes[8] = 3; });
                       }},
        // The earlier format: its first slot at the start of the file, no header.
        DamagedJournal{"EarlierFormat",
                       [](const fs::path& dir) {
                         std::vector<std::uint8_t> bytes(192, 0);
                         const std::string magic = "QOR4JRNL";
                         std::copy(magic.begin(), magic.end(), bytes.begin());
                         bytes[8] = 2;
                         test::write_bytes(dir / "journal", bytes);
                       }}),
    [](const testing::TestParamInfo<DamagedJournal>& param) { return param.param.name; });

TEST(JournalIdentity, JournalThatIsTheManifestIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--journal", "plain.tsv", "plain.tsv"},
      {"--journal", "./plain.tsv", "plain.tsv"},
      {"--journal", "plain.tsv", "--resume", "plain.tsv"},
      {"--journal", "plain_link.tsv", "plain.tsv"},  // a hard link to the manifest
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[1] + (arguments.size() == 4 ? " --resume" : ""));
    const test::TempDir work;
    const fs::path dir = journal_scene(work);
    fs::create_hard_link(dir / "plain.tsv", dir / "plain_link.tsv");
    expect_refused(dir, arguments);
  }
}

// Pins: a file that is not a journal is not emptied by a batch that would start a journal in it.
TEST(JournalIdentity, AFileThatIsNoJournalIsNotEmptied) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  test::write_text(dir / "notes", "a file that must stay\n");
  expect_refused(dir, {"--journal", "notes", "plain.tsv"});
}

// Pins: one slot torn beside a whole one is an ordinary kill: the resume runs again from the
// whole slot's line, and the files end as the uninterrupted batch left them.
TEST(JournalIdentity, OneTornSlotBesideAWholeOneResumes) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  const std::string journal = (work.path() / "journal").string();
  ASSERT_EQ(run_batch(dir, {"--journal", journal, "plain.tsv"}).exit_code, 0);
  const std::string after = describe_tree(dir);
  // Four line records and the finished one: the last, in the first slot (after the 32-byte
  // header; a slot is 960 bytes), is torn.
  std::vector<std::uint8_t> bytes = test::read_bytes(journal);
  ASSERT_EQ(bytes.size(), 32U + 2 * 960);
  bytes[32 + 40] ^= 0xff;
  test::write_bytes(journal, bytes);

  const RunResult resumed = run_batch(dir, {"--journal", journal, "--resume", "plain.tsv"});
  expect_not_aborted(resumed);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.errors;
  EXPECT_EQ(resumed.output, "4\t0\n");
  EXPECT_EQ(describe_tree(dir), after);
}

// Pins: a line whose log or template is the journal, under another name, ends the batch with
// exit 2 before its effects; the lines before it are done and their statuses printed.
TEST(JournalIdentity, ALineThatWouldWriteTheJournalEndsTheBatch) {
  const std::vector<std::string> cases = {"match\tb.tif\tt_good\tqor4.conf\t./journal",
                                          "match\tb.tif\tt_good\tqor4.conf\tjournal_link",
                                          "enroll\ta.tif\t./journal\tqor4.conf\tlog_late"};
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    const test::TempDir work;
    const fs::path dir = journal_scene(work);
    test::write_text(dir / "journal", "");
    fs::create_hard_link(dir / "journal", dir / "journal_link");
    test::write_text(dir / "writes.tsv",
                     lines_of({"enroll\ta.tif\tt_new\tqor4.conf\tlog_main", line,
                               "match\tb.tif\tt_good\tqor4.conf\tlog_late"}));
    const RunResult result = run_batch(dir, {"--journal", "journal", "writes.tsv"});
    expect_not_aborted(result);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, "1\t0\n");
    EXPECT_NE(result.errors.find("journal"), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::exists(dir / "t_new"));
    EXPECT_FALSE(fs::exists(dir / "log_late"));
    const std::string journal = test::read_text(dir / "journal");
    EXPECT_EQ(journal.substr(0, 8), "QOR4JOUR") << "the journal's header was written over";
    EXPECT_EQ(journal.find("b.tif"), std::string::npos) << "a log line went into the journal";
  }
}

TEST(JournalIdentity, JournalHeldByAnotherBatchIsRefused) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  const Child first(start_blocked_batch(dir, "journal"));
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(holds_open(first.pid(), "journal")) << "the first batch does not hold the journal";
  expect_refused(dir, {"--journal", "journal", "plain.tsv"});
}

// Pins: a resume whose cut of the log back to its recorded size cannot be made (the log is
// append-only) stops with exit 2 and a message before the line runs again, changing nothing.
TEST(ResumeCut, ALogThatCannotBeCutBackEndsTheBatch) {
  const test::TempDir work;
  const fs::path dir = journal_scene(work);
  {
    const Child killed(start_blocked_batch(dir, "journal"));  // after line 1, as by a crash
  }
  ASSERT_FALSE(test::read_text(dir / "log_a").empty()) << "line 1 wrote no log line";
  const AppendOnly log(dir / "log_a");
  if (!log.set()) {
    GTEST_SKIP() << "the filesystem of the scratch folder has no append-only attribute";
  }
  expect_refused(dir, {"--journal", "journal", "--resume", "blocking.tsv"});
}

// --- The batch's own descriptors -----------------------------------------------------------------
// Pins: /dev/fd/N and /proc/self/fd/N in a line give what they give in a child process, where
// the batch's own descriptors (manifest, journal, open logs, images) do not exist; no line writes
// into the manifest, the journal or another log through them.

TEST(OwnDescriptors, FdPathsGiveWhatAChildProcessGets) {
  std::vector<std::string> lines = {"enroll\ta.tif\tt_keep\tqor4.conf\tlog_keep",
                                    "match\tb.tif\tt_good\tqor4.conf\tlog_second"};
  for (int n = 3; n <= 12; ++n) {
    for (const std::string prefix :
         {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", "//dev/./fd//"}) {
      const std::string fd = prefix + std::to_string(n);
      lines.push_back("match\ta.tif\tt_good\tqor4.conf\t" + fd);
      lines.push_back("enroll\tb.tif\tt_keep\tqor4.conf\t" + fd);
      lines.push_back("enroll\tc.tif\t" + fd + "\tqor4.conf\tlog_keep");
      lines.push_back("match\ta.tif\t" + fd + "\tqor4.conf\tlog_second");
      lines.push_back("match\t" + fd + "\tt_good\tqor4.conf\tlog_keep");
      lines.push_back("match\ta.tif\tt_good\t" + fd + "\tlog_second");
    }
  }
  const std::string manifest = lines_of(lines);
  const test::TempDir work;
  const fs::path batch = work.path() / "batch";
  const fs::path processes = work.path() / "processes";
  build_scene(batch);
  build_scene(processes);
  test::write_text(work.path() / "manifest", manifest);

  const RunResult result =
      run_batch(batch, {"--jobs", "2", "--journal", (work.path() / "journal").string(),
                        (work.path() / "manifest").string()});
  expect_not_aborted(result);
  EXPECT_EQ(result.output, test::run_as_processes(processes, manifest));
  EXPECT_EQ(describe_tree(batch), describe_tree(processes));
  EXPECT_EQ(test::read_text(work.path() / "manifest"), manifest);
}

// Pins: a descriptor the batch was started with is a child's too: a line's log /dev/stdin or
// /proc/self/fd/0, standard input open on a file for writing, appends to that file as the line's
// process does.
TEST(OwnDescriptors, InheritedDescriptorsBehaveAsInAChildProcess) {
  const test::TempDir work;
  const fs::path dir = work.path() / "batch";
  const fs::path processes = work.path() / "processes";
  build_scene(dir);
  build_scene(processes);
  const std::vector<std::string> lines = {"match\ta.tif\tt_good\tqor4.conf\t",
                                          "enroll\tb.tif\tt_keep\tqor4.conf\t"};
  std::string batch_manifest;
  std::string process_manifest;
  for (const std::string& line : lines) {
    for (const std::string log : {"/dev/stdin", "/proc/self/fd/0"}) {
      batch_manifest += line + log + "\n";
      process_manifest += line + "inherited\n";
    }
  }
  test::write_text(work.path() / "manifest", batch_manifest);
  test::write_text(dir / "inherited", "");
  const int input = ::open((dir / "inherited").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const RunResult result = test::run_program(batch_program(), {(work.path() / "manifest").string()},
                                             Launch{.capture_errors = true,
                                                    .directory = dir.string(),
                                                    .input_fd = input,
                                                    .deadline_ms = kDeadlineMs});
  ::close(input);
  expect_not_aborted(result);
  EXPECT_EQ(result.output, test::run_as_processes(processes, process_manifest));
  EXPECT_EQ(describe_tree(dir), describe_tree(processes));
}

// --- Stopping ---------------------------------------------------------------------------------
// Pins: with the manifest on a pipe that stays open, a stop signal ends the batch promptly while
// it waits for input, and the lines read so far run when input pauses.

constexpr int kPromptlyMs = 1000;

// A batch reading its manifest from a pipe whose write end the test keeps.
struct PipeBatch {
  int input = -1;
  std::unique_ptr<Child> child;
  PipeBatch(const fs::path& dir, const fs::path& output) {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    child = std::make_unique<Child>(test::start_program(
        batch_program(), {"--jobs", "2", "-"},
        Launch{.output_file = output.string(), .directory = dir.string(), .input_fd = fds[0]}));
    ::close(fds[0]);
    input = fds[1];
  }
  PipeBatch(const PipeBatch&) = delete;
  PipeBatch& operator=(const PipeBatch&) = delete;
  ~PipeBatch() {
    if (input >= 0) {
      ::close(input);
    }
  }
};

TEST(Stopping, TermWhileWaitingForInputEndsTheBatchPromptly) {
  const test::TempDir work;
  build_scene(work.path());
  PipeBatch batch(work.path(), work.path() / "output");
  ASSERT_GT(batch.child->pid(), 0);
  const std::string line = "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n";
  ASSERT_EQ(::write(batch.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::this_thread::sleep_for(milliseconds(300));  // it waits for more input now
  ASSERT_EQ(::kill(batch.child->pid(), SIGTERM), 0);
  const int status = batch.child->ended_within(kPromptlyMs);
  ASSERT_NE(status, -1) << "the batch still runs " << kPromptlyMs << " ms after SIGTERM";
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM))
      << "wait status " << status;
}

TEST(Stopping, LinesRunWhenInputPauses) {
  const std::string manifest = lines_of({"enroll\ta.tif\tt_new\tqor4.conf\tlog_main",
                                         "match\tb.tif\tt_new\tqor4.conf\tlog_main",
                                         "match\tmissing.tif\tt_new\tqor4.conf\tlog_main"});
  const test::TempDir work;
  const fs::path dir = work.path() / "batch";
  const fs::path processes = work.path() / "processes";
  build_scene(dir);
  build_scene(processes);
  const std::string expected = test::run_as_processes(processes, manifest);
  const std::string expected_log = test::read_text(processes / "log_main");

  const fs::path output = work.path() / "output";
  PipeBatch batch(dir, output);
  ASSERT_GT(batch.child->pid(), 0);
  ASSERT_EQ(::write(batch.input, manifest.data(), manifest.size()),
            static_cast<ssize_t>(manifest.size()));
  std::error_code error;
  const bool ran = wait_until(
      [&] {
        return fs::exists(dir / "log_main", error) && test::read_text(output) == expected &&
               test::read_text(dir / "log_main") == expected_log;
      },
      kPromptlyMs);
  EXPECT_TRUE(ran) << "within " << kPromptlyMs << " ms of the input pausing the batch printed:\n"
                   << test::read_text(output);
  ::close(batch.input);
  batch.input = -1;
  const int status = batch.child->ended_within(kDeadlineMs);
  ASSERT_NE(status, -1) << "the batch did not end after its input did";
  EXPECT_EQ(test::read_text(output), expected);
  EXPECT_EQ(describe_tree(dir), describe_tree(processes));
}

// --- A line that writes the manifest -------------------------------------------------------------
// Pins: a line whose template or log is the manifest, by any name, ends the batch with exit 2
// before its effects, however long the manifest (one that outgrows the first chunk would be read
// on in the rewritten file), with or without a journal; no later line's template is written
// ahead of it.

TEST(ManifestWrites, ALineWritingTheManifestEndsTheBatchBeforeItsEffects) {
  struct Spelling {
    const char* name;
    const char* path;
    bool on_input;  // the manifest is "-", standard input open on it
  };
  const Spelling spellings[] = {
      {"its name", "m.tsv", false},
      {"another spelling", "sub/.././/m.tsv", false},
      {"a symbolic link", "m_link", false},
      {"a hard link", "m_hard", false},
      {"standard input by /dev/stdin", "/dev/stdin", true},
      {"standard input by /proc/self/fd/0", "/proc/self/fd/0", true},
  };
  // After the first line: matchings to a log of their own, past the first chunk for a long one.
  const auto rest_of = [](int lines) {
    std::string rest;
    for (int i = 0; i < lines; ++i) {
      rest += "match\tb.tif\tt_good\tqor4.conf\tlog_rest\n";
    }
    return rest;
  };
  for (const Spelling& spelling : spellings) {
    for (const char* role : {"template", "log"}) {
      for (const int rest_lines : {1, 9000}) {
        for (const bool journal : {false, true}) {
          SCOPED_TRACE(std::string(spelling.name) + " as the " + role + ", " +
                       std::to_string(rest_lines + 1) + " lines" + (journal ? ", a journal" : ""));
          const test::TempDir work;
          const fs::path& dir = work.path();
          build_scene(dir);
          const std::string first =
              std::string(role) == "template"
                  ? std::string("enroll\ta.tif\t") + spelling.path + "\tqor4.conf\tlog_first\n"
                  : std::string("enroll\ta.tif\tt_first\tqor4.conf\t") + spelling.path + "\n";
          const std::string manifest = first + rest_of(rest_lines);
          test::write_text(dir / "m.tsv", manifest);
          fs::create_symlink("m.tsv", dir / "m_link");
          fs::create_hard_link(dir / "m.tsv", dir / "m_hard");
          const std::string untouched = describe_tree(dir);
          std::vector<std::string> arguments = {"--jobs", "4"};
          if (journal) {
            arguments.insert(arguments.end(), {"--journal", (work.path() / "j").string() + "_"});
          }
          arguments.emplace_back(spelling.on_input ? "-" : "m.tsv");
          const int input =
              spelling.on_input ? ::open((dir / "m.tsv").c_str(), O_RDONLY | O_CLOEXEC) : -1;
          const RunResult result = test::run_program(batch_program(), arguments,
                                                     Launch{.capture_errors = true,
                                                            .directory = dir.string(),
                                                            .input_fd = input,
                                                            .deadline_ms = kDeadlineMs});
          if (input >= 0) {
            ::close(input);
          }
          EXPECT_EQ(result.exit_code, 2);
          EXPECT_EQ(result.output, "");
          EXPECT_NE(result.errors.find("line 1 would write the manifest"), std::string::npos)
              << result.errors;
          fs::remove(work.path() / "j_");
          EXPECT_EQ(describe_tree(dir), untouched);
        }
      }
    }
  }
}

TEST(ManifestWrites, TheLinesBeforeRunAndNoLaterTemplateIsWrittenAhead) {
  struct Case {
    const char* name;
    std::string first;
    std::string culprit;  // line 2
  };
  const Case cases[] = {
      {"a log", "enroll\ta.tif\tt_1\tqor4.conf\tlog_1", "match\tb.tif\tt_good\tqor4.conf\t./m.tsv"},
      {"a template", "enroll\ta.tif\tt_1\tqor4.conf\tlog_1",
       "enroll\tb.tif\tm_link\tqor4.conf\tlog_2"},
      // Line 1 reads the manifest as its template (a matching may: reading changes nothing).
      {"a template read before", "match\ta.tif\tm.tsv\tqor4.conf\tlog_1",
       "enroll\tb.tif\tm.tsv\tqor4.conf\tlog_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir work;
    const fs::path& dir = work.path();
    build_scene(dir);
    // Lines 3 on enrol images measured ahead into templates no line before uses.
    std::string manifest = c.first + "\n" + c.culprit + "\n";
    for (int i = 0; i < 20; ++i) {
      manifest += "enroll\tc.tif\tt_after_" + std::to_string(i) + "\tqor4.conf\tlog_after\n";
    }
    test::write_text(dir / "m.tsv", manifest);
    fs::create_symlink("m.tsv", dir / "m_link");
    const RunResult result = run_batch(dir, {"--jobs", "4", "m.tsv"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, "1\t0\n");
    EXPECT_NE(result.errors.find("line 2 would write the manifest"), std::string::npos)
        << result.errors;
    EXPECT_EQ(test::read_text(dir / "m.tsv"), manifest);
    EXPECT_TRUE(fs::exists(dir / "log_1"));
    EXPECT_FALSE(fs::exists(dir / "log_2") || fs::exists(dir / "log_after"));
    for (int i = 0; i < 20; ++i) {
      EXPECT_FALSE(fs::exists(dir / ("t_after_" + std::to_string(i)))) << i;
    }
  }
}

// --- Closed standard streams ---------------------------------------------------------------------
// Pins: a batch started with standard input, output or error closed (as some schedulers and
// daemons start jobs) writes none of its text into a file a line names: every file ends as in a
// batch started with all three open, the status file included; statuses that would have nowhere
// to go stop the batch before its first line.

TEST(ClosedStreams, NoTextOfTheBatchReachesALinesFiles) {
  // Line 2 ends 5: the summary goes to standard error. "-" reads the manifest on standard input.
  const std::string manifest =
      "enroll\ta.tif\tt_1\tqor4.conf\tlog_a\nmatch\ta.tif\tt_none\tqor4.conf\tlog_a\n"
      "match\tb.tif\tt_1\tqor4.conf\tlog_b\n";
  struct Case {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> options;  // before the manifest's name
    bool on_input;                     // the manifest is "-", read on standard input
    int exit_code;
    const char* refusal = "cannot write standard output";  // with exit status 2
  };
  const Case cases[] = {
      {"output closed, no status file", {1}, {}, true, 2},
      {"output closed, no status file, a journal", {1}, {"--journal", "j"}, false, 2},
      {"output closed, the status file on it",
       {1},
       {"--status-file", "/dev/stdout"},
       false,
       2,
       "cannot open the status file /dev/stdout"},
      {"output closed, a status file", {1}, {"--status-file", "s"}, true, 5},
      {"output and error closed, a status file", {1, 2}, {"--status-file", "s"}, false, 5},
      {"error closed", {2}, {"--explain", "e"}, true, 5},
      {"input and error closed", {0, 2}, {}, false, 5},
      {"input closed, a journal", {0}, {"--journal", "j"}, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir work;
    const fs::path closed = work.path() / "closed";
    const fs::path open = work.path() / "open";
    for (const fs::path& dir : {closed, open}) {
      build_scene(dir);
      test::write_text(dir / "m.tsv", manifest);
    }
    const std::string untouched = describe_tree(closed);
    std::vector<std::string> arguments = c.options;
    arguments.emplace_back(c.on_input ? "-" : "m.tsv");
    const int input = c.on_input ? ::open((closed / "m.tsv").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const RunResult result = test::run_program(batch_program(), arguments,
                                               Launch{.capture_errors = true,
                                                      .directory = closed.string(),
                                                      .input_fd = input,
                                                      .deadline_ms = kDeadlineMs,
                                                      .closed = c.closed});
    if (input >= 0) {
      ::close(input);
    }
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    if (c.exit_code == 2) {
      EXPECT_EQ(describe_tree(closed), untouched);  // no line ran
      EXPECT_NE(result.errors.find(c.refusal), std::string::npos) << result.errors;
      continue;
    }
    arguments.back() = "m.tsv";
    const RunResult reference = run_batch(open, arguments);
    EXPECT_EQ(reference.exit_code, c.exit_code);
    // The journal records the files' identities, which differ between the two folders.
    fs::remove(closed / "j");
    fs::remove(open / "j");
    EXPECT_EQ(describe_tree(closed), describe_tree(open));
    if (std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end()) {
      EXPECT_EQ(result.output, reference.output);
    }
  }
}

}  // namespace
}  // namespace qor4
