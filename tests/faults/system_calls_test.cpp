// Every system call a run makes fails in turn, once and from there on, in the fault-injection
// copies of the programs. Each run must end with the exit status of the step whose call failed
// (a failed close of a file that was only read changes nothing), report 0 only when the whole
// line reached the log, and leave the old template, the new one, or (when writing it failed) an
// absent or short one that matching refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/template_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::run_program;
using test::RunResult;
using Bytes = std::vector<std::uint8_t>;

// "_ZN4qor43sys16open_for_readingEPKc" -> "open_for_reading"; anything else stays as it is.
std::string wrapper_name(const std::string& symbol) {
  const std::string prefix = "_ZN4qor43sys";
  if (symbol.rfind(prefix, 0) != 0) {
    return symbol;
  }
  std::size_t at = prefix.size();
  std::size_t length = 0;
  while (at < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[at])) != 0) {
    length = length * 10 + static_cast<std::size_t>(symbol[at] - '0');
    ++at;
  }
  return symbol.substr(at, length);
}

struct Trace {
  std::vector<std::string> wrappers;  // the wrapper of each call, in order
  std::vector<bool> failed;           // whether the injection failed it
  std::size_t calls = 0;
};

Trace read_trace(const fs::path& path) {
  Trace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    std::string symbol;
    std::string verdict;
    words >> first >> symbol >> verdict;
    if (first == "calls") {
      trace.calls = std::stoul(symbol);
    } else {
      trace.wrappers.push_back(wrapper_name(symbol));
      trace.failed.push_back(verdict == "failed");
    }
  }
  return trace;
}

// The file each call works on, known from the order in which the programs open their files.
enum class Role { setup, config, image, template_read, template_write, log };

std::vector<Role> roles_of(const Trace& trace) {
  std::vector<Role> roles;
  Role current = Role::setup;
  int files_opened_for_reading = 0;
  for (const std::string& wrapper : trace.wrappers) {
    if (wrapper == "open_for_reading") {
      ++files_opened_for_reading;
      current = files_opened_for_reading == 1   ? Role::config
                : files_opened_for_reading == 2 ? Role::image
                                                : Role::template_read;
    } else if (wrapper == "open_for_replacing") {
      current = Role::template_write;
    } else if (wrapper == "open_for_appending") {
      current = Role::log;
    }
    roles.push_back(current);
  }
  return roles;
}

// What a failure of one call does to the run: end it with a status, or nothing (`ignored`).
struct Effect {
  std::optional<int> status;  // empty: the run goes on as if the call had succeeded
  bool may_be_ignored = false;
};

// How the chosen calls fail.
enum class Mode { once, from_there_on, interrupted_once };

Effect effect_of(Role role, const std::string& wrapper, Mode mode) {
  // An interrupted read is simply made again.
  if (mode == Mode::interrupted_once && wrapper == "read") {
    return {};
  }
  // Holding signals back for a write only guards it against a signal; without it the write
  // still goes out.
  if (wrapper == "hold_signals" || wrapper == "restore_signals") {
    return {};
  }
  const bool opens = wrapper.rfind("open_for_", 0) == 0;
  // Removing a read-only mapping loses nothing, like closing a file that was only read.
  const bool closes = wrapper == "close" || wrapper == "unmap";
  const bool transfers = wrapper == "read" || wrapper == "seek_from_start" || wrapper == "write" ||
                         wrapper == "writev";
  switch (role) {
    case Role::setup:
      return {};
    case Role::config:
      return opens ? Effect{2} : Effect{};
    case Role::image:
      if (opens) {
        return {4};
      }
      if (closes) {
        return {};
      }
      // Other calls (setting up a mapping, say) may have a fallback that reads the file.
      return {6, !transfers};
    case Role::template_read:
      if (opens) {
        return {5};
      }
      if (closes) {
        return {};
      }
      return {5, !transfers};
    case Role::template_write:
      return {7};
    case Role::log:
      return opens ? Effect{3} : Effect{8};
  }
  return {};
}

// The exit statuses allowed when call `first` (from 1) fails, alone or with every later call.
std::set<int> allowed_statuses(const Trace& clean, std::size_t first, Mode mode) {
  const std::vector<Role> roles = roles_of(clean);
  std::set<int> allowed;
  const std::size_t last = mode == Mode::from_there_on ? clean.wrappers.size() : first;
  for (std::size_t call = first; call <= last; ++call) {
    const Effect effect = effect_of(roles[call - 1], clean.wrappers[call - 1], mode);
    if (effect.status) {
      allowed.insert(*effect.status);
      if (!effect.may_be_ignored) {
        return allowed;
      }
    }
  }
  allowed.insert(0);
  return allowed;
}

struct Scenario {
  std::string name;
  bool enrolment;
  Bytes image;
  std::optional<Bytes> old_template;  // the template file before the run, if any
  std::optional<Bytes> new_template;  // what an enrolment writes, if it writes
};

// Three rows of four pixels in two strips, found through an offset array.
Bytes multi_strip_image(std::uint8_t value) {
  return test::two_strip_tiff(4, 3, Bytes(12, value)).tiff.bytes();
}

class EverySystemCall : public ::testing::Test {
 protected:
  EverySystemCall() { test::write_text(config(), ""); }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string config() const { return file("qor4.conf"); }
  std::string log() const { return file("results.log"); }
  std::string image() const { return file("image.tif"); }
  std::string stored() const { return file("template"); }
  std::string trace() const { return file("trace"); }

  static std::optional<Bytes> contents(const std::string& path) {
    if (!fs::exists(path)) {
      return std::nullopt;
    }
    return read_bytes(path);
  }

  void prepare(const Scenario& s) const {
    test::write_bytes(image(), s.image);
    fs::remove(stored());
    if (s.old_template) {
      test::write_bytes(stored(), *s.old_template);
    }
    test::write_text(log(), "an earlier line\n");
  }

  RunResult run(const Scenario& s, const std::vector<std::string>& environment) const {
    const std::string program =
        s.enrolment ? QOR4_ENROLL_FAULTY_PROGRAM : QOR4_MATCH_FAULTY_PROGRAM;
    return run_program(program, {image(), stored(), config(), log()}, environment);
  }

  // Every call of the run fails in turn, and then, when the image is read through a mapping,
  // every call after the mapping's failure, which makes the run read the file instead.
  void check_every_call(const Scenario& s) const {
    const std::size_t runs = check_every_call_after(s, {});
    const Trace clean_trace = read_trace(trace());
    std::size_t fallback_runs = 0;
    const auto mapping = std::find(clean_trace.wrappers.begin(), clean_trace.wrappers.end(),
                                   std::string("map_for_reading"));
    if (mapping != clean_trace.wrappers.end()) {
      const auto mapping_call =
          static_cast<std::size_t>(mapping - clean_trace.wrappers.begin()) + 1;
      fallback_runs = check_every_call_after(s, {mapping_call});
    }
    std::printf("%s: %zu calls, %zu runs with failures, %zu more reading without the mapping\n",
                s.name.c_str(), clean_trace.calls, runs, fallback_runs);
  }

  // Fails each call after those in `failing` (which fail in every run, the reference run too)
  // in turn; returns the number of runs.
  std::size_t check_every_call_after(const Scenario& s,
                                     const std::vector<std::size_t>& failing) const {
    std::string failing_list;
    for (const std::size_t call : failing) {
      failing_list += std::to_string(call) + ",";
    }
    const std::size_t first = failing.empty() ? 1 : failing.back() + 1;
    std::size_t runs = 0;
    prepare(s);
    std::vector<std::string> reference_environment = {"QOR4_FAULT_TRACE=" + trace()};
    if (!failing.empty()) {
      reference_environment.push_back("QOR4_FAIL_CALL=" + failing_list);
    }
    const RunResult clean = run(s, reference_environment);
    [&] {
      ASSERT_EQ(clean.exit_code, 0) << s.name;
      const Trace clean_trace = read_trace(trace());
      ASSERT_GT(clean_trace.calls, 0U);
      ASSERT_EQ(clean_trace.wrappers.size(), clean_trace.calls);
      for (const std::string& wrapper : clean_trace.wrappers) {
        // Names come from the dynamic symbol table, which a static link leaves out.
        ASSERT_NE(wrapper, "?") << "the trace cannot name the wrappers of " << s.name;
      }
      const std::string clean_log = test::read_text(log());
      const std::string earlier = "an earlier line\n";
      ASSERT_EQ(clean_log.rfind(earlier, 0), 0U);
      const std::string line = clean_log.substr(earlier.size());
      ASSERT_FALSE(line.empty());
      const std::optional<Bytes> expected_template =
          s.new_template ? s.new_template : s.old_template;
      ASSERT_EQ(contents(stored()), expected_template);

      // An interrupted call is never failed from there on: a read retried for ever never ends.
      for (const Mode mode : {Mode::once, Mode::from_there_on, Mode::interrupted_once}) {
        for (std::size_t call = first; call <= clean_trace.calls; ++call) {
          ++runs;
          const char* mode_name = mode == Mode::once            ? "once"
                                  : mode == Mode::from_there_on ? "from there on"
                                                                : "once, interrupted";
          SCOPED_TRACE(s.name + ", call " + std::to_string(call) + " (" +
                       clean_trace.wrappers[call - 1] + ") failing " + mode_name);
          prepare(s);
          const RunResult result = run(
              s,
              {"QOR4_FAIL_CALL=" + failing_list + std::to_string(call),
               std::string("QOR4_FAIL_MODE=") + (mode == Mode::from_there_on ? "always" : "once"),
               std::string("QOR4_FAIL_ERRNO=") + (mode == Mode::interrupted_once ? "EINTR" : "EIO"),
               "QOR4_FAULT_TRACE=" + trace()});
          ASSERT_EQ(result.signal, 0);
          EXPECT_EQ(result.output, "");
          const std::set<int> allowed = allowed_statuses(clean_trace, call, mode);
          EXPECT_TRUE(allowed.count(result.exit_code) == 1)
              << "exit " << result.exit_code << ", allowed " << ::testing::PrintToString(allowed);
          // The injection reached the run: the call that was to fail was made and failed.
          const Trace faulty_trace = read_trace(trace());
          ASSERT_GE(faulty_trace.wrappers.size(), call);
          EXPECT_EQ(faulty_trace.wrappers[call - 1], clean_trace.wrappers[call - 1]);
          EXPECT_TRUE(faulty_trace.failed[call - 1]);

          const std::string log_now = test::read_text(log());
          if (result.exit_code == 0) {
            EXPECT_EQ(log_now, clean_log);
          } else if (result.exit_code == 8) {
            // The line went out and the close failed, or the line never went out: never a part.
            EXPECT_TRUE(log_now == earlier || log_now == clean_log) << log_now;
          } else {
            EXPECT_EQ(log_now, earlier);
          }

          const std::optional<Bytes> left = contents(stored());
          const bool old_one = left == s.old_template;
          const bool new_one = s.new_template && left == s.new_template;
          if (result.exit_code == 7) {
            const bool short_one = !left || left->size() < 4;
            EXPECT_TRUE(old_one || new_one || short_one);
            if (short_one) {
              EXPECT_EQ(
                  run_program(test::match_program(), {image(), stored(), config(), file("m.log")})
                      .exit_code,
                  5);
            }
          } else if (result.exit_code == 0 || result.exit_code == 3 || result.exit_code == 8) {
            EXPECT_EQ(left, expected_template);
          } else {
            EXPECT_TRUE(old_one);
          }
        }
      }
    }();
    // The reference trace is what the caller reads next.
    prepare(s);
    run(s, reference_environment);
    return runs;
  }

 private:
  test::TempDir dir_;
};

TEST_F(EverySystemCall, Enrolment) {
  const Scenario scenarios[] = {
      {"enrolment OK over an old template", true, test::uniform_tiff(5, 4, 100),
       test::template_file_bytes(50.0F), test::template_file_bytes(100.0F)},
      {"enrolment OK without a template", true, test::uniform_tiff(5, 4, 100), std::nullopt,
       test::template_file_bytes(100.0F)},
      {"enrolment OK of a multi-strip image", true, multi_strip_image(77), std::nullopt,
       test::template_file_bytes(77.0F)},
      {"enrolment FAIL keeps the old template", true, test::uniform_tiff(5, 4, 21),
       test::template_file_bytes(50.0F), std::nullopt},
  };
  for (const Scenario& s : scenarios) {
    check_every_call(s);
  }
}

TEST_F(EverySystemCall, Matching) {
  const Scenario scenarios[] = {
      {"matching OK", false, test::uniform_tiff(5, 4, 151), test::template_file_bytes(100.0F),
       std::nullopt},
      {"matching OK of a multi-strip image", false, multi_strip_image(77),
       test::template_file_bytes(70.0F), std::nullopt},
      // Larger than a page: the image store is made ready for it before the rows are copied.
      {"matching OK of a 100 x 100 image", false, test::uniform_tiff(100, 100, 151),
       test::template_file_bytes(100.0F), std::nullopt},
      {"matching FAIL", false, test::uniform_tiff(5, 4, 19), test::template_file_bytes(100.0F),
       std::nullopt},
  };
  for (const Scenario& s : scenarios) {
    check_every_call(s);
  }
}

// An image cut while the run reads it through its mapping. The run stops itself just before it
// maps the file (QOR4_PAUSE_CALL), after it has taken the file's size; the test cuts the file and
// lets the run go on, so every cut lands at the same step of the run. Touching the pages the file
// no longer has raises SIGBUS inside the run's guarded read: the run refuses the image (6) and
// writes no line, where an unguarded read would end it by the signal.
TEST_F(EverySystemCall, AnImageCutUnderItsMappingIsRefusedAndNeverEndsTheRunBySignal) {
  const Bytes image_bytes = test::uniform_tiff(640, 640, 100);
  const auto whole = static_cast<std::uintmax_t>(image_bytes.size());
  test::write_bytes(image(), image_bytes);
  ASSERT_EQ(run_program(QOR4_ENROLL_FAULTY_PROGRAM, {image(), stored(), config(), log()},
                        {"QOR4_FAULT_TRACE=" + trace()})
                .exit_code,
            0);
  const Trace clean = read_trace(trace());
  const auto mapping =
      std::find(clean.wrappers.begin(), clean.wrappers.end(), std::string("map_for_reading"));
  ASSERT_NE(mapping, clean.wrappers.end()) << "the run does not map the image";
  const std::string pause_call =
      std::to_string(static_cast<std::size_t>(mapping - clean.wrappers.begin()) + 1);
  struct Cut {
    const char* name;
    std::uintmax_t size;
    int exit_code;
  };
  const Cut cuts[] = {
      {"not cut", whole, 0},        {"to its first page (the directory stays)", 4'096, 6},
      {"to 100 pages", 409'600, 6}, {"inside its last page", whole - 1, 6},
      {"to nothing", 0, 6},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    test::write_bytes(image(), image_bytes);
    test::write_text(log(), "an earlier line\n");
    const pid_t pid =
        test::start_program(QOR4_ENROLL_FAULTY_PROGRAM, {image(), stored(), config(), log()},
                            {"QOR4_PAUSE_CALL=" + pause_call});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    fs::resize_file(image(), cut.size);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    status = test::wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), cut.exit_code);
    EXPECT_EQ(test::read_text(log()), cut.exit_code == 0
                                          ? "an earlier line\n" + image() + " " + stored() + " OK\n"
                                          : "an earlier line\n");
  }
}

TEST(EverySystemCallOfTheUsageText, EndsWith1WhicheverWriteFailsLosingOnlyTheFailedParts) {
  test::TempDir dir;
  const std::string trace = dir.file("trace");
  const struct {
    std::string program;
    std::string name;
  } programs[] = {{QOR4_ENROLL_FAULTY_PROGRAM, "enroll_qor4"},
                  {QOR4_MATCH_FAULTY_PROGRAM, "match_qor4"}};
  for (const auto& p : programs) {
    // The usage text goes out in three writes.
    const std::vector<std::string> parts = {
        "\nSyntax error.\nUse: ", p.name,
        " <imagefile> <templatefile> <configfile> <outputfile>\n"};
    const std::string usage = parts[0] + parts[1] + parts[2];
    const std::vector<std::string> arguments = {dir.file("a"), dir.file("b"), dir.file("c")};
    const RunResult clean = run_program(p.program, arguments, {"QOR4_FAULT_TRACE=" + trace});
    ASSERT_EQ(clean.exit_code, 1);
    ASSERT_EQ(clean.output, usage);
    const Trace clean_trace = read_trace(trace);
    ASSERT_GT(clean_trace.calls, 0U);
    for (const bool persistent : {false, true}) {
      for (std::size_t call = 1; call <= clean_trace.calls; ++call) {
        SCOPED_TRACE(p.name + ", write " + std::to_string(call) + (persistent ? " on" : " once"));
        EXPECT_EQ(clean_trace.wrappers[call - 1], "write");
        const RunResult result =
            run_program(p.program, arguments,
                        {"QOR4_FAIL_CALL=" + std::to_string(call),
                         std::string("QOR4_FAIL_MODE=") + (persistent ? "always" : "once")});
        EXPECT_EQ(result.exit_code, 1);
        // The part whose write failed is missing; from there on, so are the later ones.
        std::string expected;
        for (std::size_t part = 1; part <= parts.size(); ++part) {
          if (part < call || (!persistent && part > call)) {
            expected += parts[part - 1];
          }
        }
        EXPECT_EQ(result.output, expected);
      }
    }
    // An interrupted write is made again: the text goes out whole.
    for (std::size_t call = 1; call <= clean_trace.calls; ++call) {
      SCOPED_TRACE(p.name + ", write " + std::to_string(call) + " interrupted");
      const RunResult result =
          run_program(p.program, arguments,
                      {"QOR4_FAIL_CALL=" + std::to_string(call), "QOR4_FAIL_ERRNO=EINTR"});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.output, usage);
    }
    // Nothing but the trace was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// The tools' first step makes descriptors 0, 1 and 2 open. Each of its system calls fails in
// turn, once and from there on: it reports the failure (the tools then end 2), or it succeeded,
// but it never reports success with a standard descriptor still closed.
TEST(EverySystemCallOfTheStandardDescriptors, AFailureIsReportedNeverLeftClosed) {
  test::TempDir dir;
  const std::string trace = dir.file("trace");
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}}) {
    std::string digits;
    for (const int fd : closed) {
      digits += static_cast<char>('0' + fd);
    }
    test::Launch launch{.environment = {"QOR4_FAULT_TRACE=" + trace}, .closed = closed};
    ASSERT_EQ(run_program(QOR4_DESCRIPTORS_PROBE, {digits}, launch).exit_code, 0) << digits;
    const Trace clean = read_trace(trace);
    ASSERT_GE(clean.calls, 4U) << digits;  // three looks and at least one open
    for (const bool persistent : {false, true}) {
      for (std::size_t call = 1; call <= clean.calls; ++call) {
        SCOPED_TRACE("closed " + digits + ", " + clean.wrappers[call - 1] + " (call " +
                     std::to_string(call) + (persistent ? ") on" : ") once"));
        launch.environment = {"QOR4_FAIL_CALL=" + std::to_string(call),
                              std::string("QOR4_FAIL_MODE=") + (persistent ? "always" : "once")};
        EXPECT_EQ(run_program(QOR4_DESCRIPTORS_PROBE, {digits}, launch).exit_code, 2);
      }
    }
  }
}

}  // namespace
}  // namespace qor4
