// What qor4_batch tells its user beside the statuses: its exit status, the summary on standard
// error, the reasons of --explain, the status file, the lines it passes over, the CR LF warning
// and the `check` subcommand. None of it may change a status or a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/batch/batch_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::batch_program;
using test::describe_tree;
using test::read_text;
using test::RunResult;
using test::write_text;

// A well-formed image whose Compression entry says 5: the reader refuses it.
std::vector<std::uint8_t> compressed_tiff() {
  std::vector<test::Entry> entries = test::grayscale_entries(8, 4, 0);
  const auto pixels = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
  entries = test::grayscale_entries(8, 4, pixels);
  for (test::Entry& entry : entries) {
    if (entry.tag == 259) {
      entry.value = 5;
    }
  }
  test::TiffBuilder builder;
  builder.directory(entries);
  builder.append(std::vector<std::uint8_t>(32, 77));
  return builder.bytes();
}

// qor4_batch in `dir` with `arguments`, standard error captured.
RunResult run_in(const fs::path& dir, const std::vector<std::string>& arguments) {
  return test::run_program(batch_program(), arguments,
                           test::Launch{.capture_errors = true, .directory = dir.string()});
}

class BatchReport : public ::testing::Test {
 protected:
  BatchReport() {
    test::build_scene(dir());
    test::write_bytes(dir() / "lzw.tif", compressed_tiff());
  }
  const fs::path& dir() const { return dir_.path(); }

  RunResult run(const std::vector<std::string>& arguments) const {
    return run_in(dir(), arguments);
  }
  // The same on `manifest`, written to m.tsv first; `options` come before its name.
  RunResult run_manifest(const std::string& manifest, std::vector<std::string> options = {}) const {
    write_text(dir() / "m.tsv", manifest);
    options.emplace_back("m.tsv");
    return run(options);
  }

 private:
  test::TempDir dir_;
};

TEST_F(BatchReport, ExitStatusSaysWhetherEveryRunLineEndedZero) {
  fs::create_directory(dir() / "reports");
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::string> options;
    int exit_code;
  };
  const Case cases[] = {
      {"every line 0",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\nmatch\tb.tif\tt_new\tqor4.conf\tlog_main\n",
       {},
       0},
      {"FAIL outcomes end 0 too",
       "enroll\tfail21.tif\tt_new\tqor4.conf\tlog_main\nmatch\tfail19.tif\tt_good\tqor4.conf\tlog_"
       "main\n",
       {},
       0},
      {"an empty manifest", "", {}, 0},
      {"only blank lines and comments", "\n# nothing to run\n\r\n", {}, 0},
      {"one image that cannot be opened among good lines",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\nmatch\tmissing.tif\tt_new\tqor4.conf\tlog_"
       "main\nmatch\tb.tif\tt_new\tqor4.conf\tlog_main\n",
       {},
       5},
      {"one malformed line", "enroll a.tif t_new qor4.conf log_main\n", {}, 5},
      {"a matching whose enrolment was a FAIL",
       "enroll\tfail21.tif\tt_new\tqor4.conf\tlog_main\nmatch\ta.tif\tt_new\tqor4.conf\tlog_main\n",
       {"-j", "2"},
       5},
      {"the explain file cannot be opened",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n",
       {"--explain", "reports"},
       2},
      {"the status file cannot be opened",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n",
       {"--status-file", "nowhere/statuses"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir() / "t_new");
    const RunResult result = run_manifest(c.manifest, c.options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    if (c.exit_code == 0) {
      EXPECT_EQ(result.errors, "") << "a batch that went well said something";
    } else {
      EXPECT_NE(result.errors, "") << "exit " << c.exit_code << " without a word";
    }
  }
  EXPECT_EQ(run({"missing_manifest"}).exit_code, 2);
}

TEST_F(BatchReport, SummaryCountsFailuresByVerbAndStatusAndNamesTheFirstWithReasons) {
  const std::string manifest =
      "enroll\tmissing.tif\tt_new\tqor4.conf\tlog_main\n"   // 1: enroll 4
      "match\tmissing.tif\tt_good\tqor4.conf\tlog_main\n"   // 2: match 4
      "# a comment\n"                                       // 3: no status
      "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"         // 4: 0
      "enroll a.tif t_new qor4.conf log_main\n"             // 5: malformed 1
      "match\ta.tif\tt_new\tmissing.conf\tlog_main\n"       // 6: match 2
      "match\tmm.tif\tt_good\tqor4.conf\tlog_main\n"        // 7: match 6
      "match\tmissing.tif\tt_good\tqor4.conf\tlog_main\n";  // 8: match 4, past the first five
  const RunResult result = run_manifest(manifest);
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_EQ(result.output, "1\t4\n2\t4\n4\t0\n5\t1\n6\t2\n7\t6\n8\t4\n");
  EXPECT_EQ(result.errors,
            "qor4_batch: 6 of 7 lines did not end 0: enroll status 4: 1; match status 2: 1; match "
            "status 4: 2; match status 6: 1; malformed status 1: 1\n"
            "  line 1 (4): image missing.tif: No such file or directory\n"
            "  line 2 (4): image missing.tif: No such file or directory\n"
            "  line 5 (1): 1 field, not 5 (VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG); the "
            "fields are separated by spaces, not TABs\n"
            "  line 6 (2): configuration missing.conf: No such file or directory\n"
            "  line 7 (6): image mm.tif: "
            "the byte order is not \"II\" (little-endian)\n"
            "  (--explain FILE gives the reason of every line)\n");
}

// Each scene is one line that does not end 0; --explain must say why in words.
TEST_F(BatchReport, ExplainGivesEachFailingLinesReason) {
  const std::string long_name(300, 'x');
  struct Case {
    const char* name;
    std::string line;
    std::string explained;  // LINE<TAB>STATUS<TAB>REASON
  };
  const Case cases[] = {
      {"spaces instead of TABs", "enroll a.tif t_new qor4.conf log_main",
       "1\t1\t1 field, not 5 (VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG); the fields are "
       "separated by spaces, not TABs"},
      {"a sixth field", "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\tmore",
       "1\t1\t6 fields, not 5 (VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG)"},
      {"an unknown verb", "verify\ta.tif\tt_new\tqor4.conf\tlog_main",
       "1\t1\tunknown verb \"verify\" (enroll or match)"},
      {"a NUL byte", std::string("enroll\ta.tif\0\tt_new\tqor4.conf\tlog_main", 38),
       "1\t1\ta NUL byte in the line (no path can hold one)"},
      {"a missing configuration", "enroll\ta.tif\tt_new\tmissing.conf\tlog_main",
       "1\t2\tconfiguration missing.conf: No such file or directory"},
      {"a log that is a folder", "enroll\ta.tif\tt_new\tqor4.conf\tfolder",
       "1\t3\tlog folder: Is a directory"},
      {"a log in a folder that does not exist, its CR shown",
       "enroll\ta.tif\tt_new\tqor4.conf\tnowhere/log\r",
       "1\t3\tlog nowhere/log\\r: No such file or directory"},
      {"an image name too long", "enroll\t" + long_name + "\tt_new\tqor4.conf\tlog_main",
       "1\t4\timage " + long_name + ": File name too long"},
      {"a template shorter than 4 bytes", "match\ta.tif\tt_short\tqor4.conf\tlog_main",
       "1\t5\ttemplate t_short: holds fewer than 4 bytes"},
      {"a compressed image", "enroll\tlzw.tif\tt_new\tqor4.conf\tlog_main",
       "1\t6\timage lzw.tif: Compression is not 1 (the pixels are compressed)"},
      {"a template folder that does not exist", "enroll\ta.tif\tnowhere/t\tqor4.conf\tlog_main",
       "1\t7\ttemplate nowhere/t: No such file or directory"},
      {"a log on a full device", "match\ta.tif\tt_good\tqor4.conf\t/dev/full",
       "1\t8\tlog /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run_manifest(c.line + "\n", {"--explain", "why.tsv"});
    EXPECT_EQ(result.exit_code, 5) << result.errors;
    EXPECT_EQ(read_text(dir() / "why.tsv"), c.explained + "\n");
  }
}

// As root every file may be written, so a read-only bind mount stands in for a folder the user
// may not write in.
TEST_F(BatchReport, ExplainGivesTheSystemsErrorForAFolderThatCannotBeWrittenIn) {
  const fs::path locked = dir() / "locked";
  fs::create_directory(locked);
  std::string expected = "1\t7\ttemplate locked/t: Permission denied\n";
  bool mounted = false;
  if (::geteuid() == 0) {
    if (::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "root, and no bind mount here: no folder that cannot be written in";
    }
    mounted = true;
    if (::mount(nullptr, locked.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount(locked.c_str());
      GTEST_SKIP() << "the bind mount cannot be made read-only";
    }
    expected = "1\t7\ttemplate locked/t: Read-only file system\n";
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const RunResult result =
      run_manifest("enroll\ta.tif\tlocked/t\tqor4.conf\tlog_main\n", {"--explain", "why.tsv"});
  const RunResult checked = run({"check", "m.tsv"});
  if (mounted) {
    ::umount(locked.c_str());
  } else {
    fs::permissions(locked, fs::perms::owner_all);
  }
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_EQ(read_text(dir() / "why.tsv"), expected);
  EXPECT_EQ(checked.exit_code, 5);
  EXPECT_EQ(checked.output, expected);
}

// The reports are output only: a random manifest gives the same statuses and files with them as
// without; the status file holds standard output; the explain file one line per status not 0.
TEST(BatchReports, ChangeNoStatusAndNoFile) {
  const test::PathPool pool = test::scene_paths();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    const std::string manifest = test::random_manifest(random, pool, 120);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", manifest:\n" + manifest);
    const test::TempDir plain;
    const test::TempDir reported;
    const test::TempDir outside;  // the manifest and the reports, so that the trees compare
    test::build_scene(plain.path());
    test::build_scene(reported.path());
    write_text(outside.path() / "m.tsv", manifest);
    const fs::path statuses = outside.path() / "statuses";
    const fs::path why = outside.path() / "why";
    write_text(statuses, "999\t9\nan earlier run's statuses\n");  // emptied first
    const std::string m = (outside.path() / "m.tsv").string();
    const RunResult without = run_in(plain.path(), {"-j", "2", m});
    const RunResult with = run_in(reported.path(), {"-j", "2", "--status-file", statuses.string(),
                                                    "--explain", why.string(), m});
    EXPECT_EQ(with.exit_code, without.exit_code);
    EXPECT_EQ(with.errors, without.errors);
    EXPECT_EQ(with.output, without.output);
    EXPECT_EQ(describe_tree(reported.path()), describe_tree(plain.path()));
    EXPECT_EQ(read_text(statuses), with.output);
    // The explain file's LINE<TAB>STATUS are the printed ones that are not 0, in order.
    std::string failing;
    std::size_t start = 0;
    while (start < with.output.size()) {
      const std::size_t stop = with.output.find('\n', start);
      const std::string line = with.output.substr(start, stop - start);
      if (line.substr(line.find('\t')) != "\t0") {
        failing += line + "\n";
      }
      start = stop + 1;
    }
    std::string explained;
    const std::string why_text = read_text(why);
    start = 0;
    while (start < why_text.size()) {
      const std::size_t stop = why_text.find('\n', start);
      const std::string line = why_text.substr(start, stop - start);
      const std::size_t second_tab = line.find('\t', line.find('\t') + 1);
      ASSERT_NE(second_tab, std::string::npos) << line;
      EXPECT_GT(line.size(), second_tab + 1) << "no reason: " << line;
      explained += line.substr(0, second_tab) + "\n";
      start = stop + 1;
    }
    EXPECT_EQ(explained, failing);
    if (HasFailure()) {
      return;
    }
  }
}

// The status and explain files are never the manifest or the journal, whose bytes are left as
// they were; a resume must name the files the journal's run kept. Each refusal is exit 2 before
// any line runs.
TEST_F(BatchReport, StatusAndExplainFilesThatWouldHarmAnotherFileAreRefused) {
  const std::string manifest = "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n";
  write_text(dir() / "m.tsv", manifest);
  ASSERT_EQ(run({"--journal", "j", "--status-file", "s", "m.tsv"}).exit_code, 0);
  const std::string journal = read_text(dir() / "j");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"status file is the manifest", {"--status-file", "m.tsv", "m.tsv"}},
      {"explain file is the manifest", {"--explain", "./m.tsv", "m.tsv"}},
      {"status file is the journal", {"--journal", "j", "--resume", "--status-file", "j", "m.tsv"}},
      {"a resume naming another status file",
       {"--journal", "j", "--resume", "--status-file", "other", "m.tsv"}},
      {"a resume naming no status file", {"--journal", "j", "--resume", "m.tsv"}},
      {"a resume adding an explain file",
       {"--journal", "j", "--resume", "--status-file", "s", "--explain", "e", "m.tsv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors, "");
    EXPECT_EQ(read_text(dir() / "m.tsv"), manifest);
    EXPECT_EQ(read_text(dir() / "j"), journal);
    EXPECT_EQ(read_text(dir() / "s"), "1\t0\n");
  }
  // The same files resume, the finished batch to nothing: the status file stays whole.
  const RunResult resumed = run({"--journal", "j", "--resume", "--status-file", "s", "m.tsv"});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.errors;
  EXPECT_EQ(read_text(dir() / "s"), "1\t0\n");
}

// A manifest on a pipe, holding `text` (a pipe's buffer holds it whole), for standard input.
int pipe_holding(const std::string& text) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return -1;
  }
  const bool written =
      ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

// A line naming the status file or the explain file (under another name), in any role, would
// read the batch's own output or write into it. With the manifest a regular file every line is
// looked at before those files are opened: exit 2, nothing run, no file changed. With the
// manifest on a pipe the batch ends with exit 2 once the lines before are printed, before that
// line's effects.
TEST_F(BatchReport, ALineNamingTheStatusOrExplainFileEndsTheBatch) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> options;
    std::string file;  // the status or explain file, made before the run when it is a line's input
  };
  const Case cases[] = {
      {"log is the status file",
       "match\tb.tif\tt_good\tqor4.conf\t./s",
       {"--status-file", "s"},
       ""},
      {"template is the status file",
       "enroll\tb.tif\t./s\tqor4.conf\tlog_a",
       {"--status-file", "s"},
       ""},
      {"log is the explain file", "match\tb.tif\tt_good\tqor4.conf\t./e", {"--explain", "e"}, ""},
      {"log is the status file, with a journal",
       "match\tb.tif\tt_good\tqor4.conf\t./s",
       {"--status-file", "s", "--journal", "j"},
       ""},
      {"template is the explain file, with a journal",
       "enroll\tb.tif\t./e\tqor4.conf\tlog_a",
       {"--explain", "e", "--journal", "j"},
       ""},
      {"image is the status file",
       "match\tb.tif\tt_good\tqor4.conf\tlog_a",
       {"--status-file", "b_hard.tif"},
       "b_hard.tif"},
      {"configuration is the explain file, through a link",
       "enroll\tc.tif\tt_c\tconf_link\tlog_a",
       {"--explain", "other.conf"},
       "other.conf"},
      {"a matching's template is the status file",
       "match\tb.tif\tt_hard\tqor4.conf\tlog_a",
       {"--status-file", "./t_good"},
       "t_good"},
      {"image is the explain file, with a journal",
       "enroll\tsub/../d.tif\tt_d\tqor4.conf\tlog_a",
       {"--explain", "d.tif", "--journal", "j"},
       "d.tif"},
  };
  for (const Case& c : cases) {
    for (const bool on_pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_pipe ? ", the manifest on a pipe" : ""));
      const test::TempDir scene;
      test::build_scene(scene.path());
      write_text(scene.path() / "other.conf", "");
      fs::create_symlink("other.conf", scene.path() / "conf_link");
      const std::string manifest = "enroll\ta.tif\tt_1\tqor4.conf\tlog_a\n" + c.line + "\n";
      write_text(scene.path() / "m.tsv", manifest);
      const std::string untouched = describe_tree(scene.path());
      std::vector<std::string> arguments = c.options;
      arguments.emplace_back(on_pipe ? "-" : "m.tsv");
      const int input = on_pipe ? pipe_holding(manifest) : -1;
      const RunResult result = test::run_program(
          batch_program(), arguments,
          test::Launch{
              .capture_errors = true, .directory = scene.path().string(), .input_fd = input});
      if (input >= 0) {
        ::close(input);
      }
      EXPECT_EQ(result.exit_code, 2);
      if (!on_pipe) {
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.errors.find("line 2 names the"), std::string::npos) << result.errors;
        EXPECT_EQ(describe_tree(scene.path()), untouched);
        continue;
      }
      EXPECT_EQ(result.output, "1\t0\n");
      EXPECT_NE(result.errors.find(c.file.empty() ? "line 2 would write the" : "line 2 names the"),
                std::string::npos)
          << result.errors;
      // Line 1's template and log are there; line 2 changed nothing (its log_a line is absent).
      EXPECT_EQ(read_text(scene.path() / "log_a"), "a.tif t_1 OK\n");
      EXPECT_FALSE(fs::exists(scene.path() / "t_c") || fs::exists(scene.path() / "t_d"));
    }
  }
}

TEST_F(BatchReport, BlankLinesAndCommentsAreNotRunAndKeepTheNumbers) {
  struct Case {
    const char* name;
    std::string line;
    std::string output;  // with "enroll ... log_main" as line 2
  };
  const Case cases[] = {
      {"an empty line", "", "2\t0\n"},
      {"a line of only a CR", "\r", "2\t0\n"},
      {"a comment", "# enrolments follow", "2\t0\n"},
      {"a run commented out", "#enroll\tb.tif\tt_other\tqor4.conf\tlog_other", "2\t0\n"},
      {"a comment holding a NUL", std::string("#a\0b", 4), "2\t0\n"},
      {"a # after a space is no comment", " # note", "1\t1\n2\t0\n"},
      {"two CRs are no blank line", "\r\r", "1\t1\n2\t0\n"},
      {"a line of TABs", "\t\t\t\t", "1\t1\n2\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir() / "log_main");
    const RunResult result = run_manifest(c.line + "\nenroll\ta.tif\tt_new\tqor4.conf\tlog_main\n",
                                          {"--explain", "why.tsv"});
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_code, c.output.size() > 4 ? 5 : 0);
    EXPECT_EQ(read_text(dir() / "why.tsv").empty(), c.output.size() == 4);
    EXPECT_FALSE(fs::exists(dir() / "t_other"));
    EXPECT_FALSE(fs::exists(dir() / "log_other"));
    EXPECT_EQ(read_text(dir() / "log_main"), "a.tif t_new OK\n");
  }
  // A last line without LF that is a comment, after lines that run.
  const RunResult last = run_manifest("\n\nenroll\ta.tif\tt_new\tqor4.conf\tlog_main\n#end");
  EXPECT_EQ(last.output, "3\t0\n");
}

TEST_F(BatchReport, ACrLfLineIsWarnedOfOnceNamingTheFirst) {
  const RunResult result = run_manifest(
      "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
      "\r\n"
      "match\tb.tif\tt_new\tqor4.conf\tlog_main\r\n"
      "match\ta.tif\tt_new\tqor4.conf\tlog_main\r\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "1\t0\n3\t0\n4\t0\n");
  EXPECT_NE(result.errors.find("line 3 ends in CR LF"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("log_main\\r"), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find("line 4"), std::string::npos) << "warned twice:\n" << result.errors;
  // It still runs as written: the CR is the last byte of the log's name.
  EXPECT_EQ(read_text(dir() / "log_main\r"), "b.tif t_new OK 0.800000\na.tif t_new OK 1.000000\n");

  const RunResult lf_only = run_manifest("enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n\r\n");
  EXPECT_EQ(lf_only.errors, "") << "a line of only a CR is blank, not a CR LF run";
}

TEST_F(BatchReport, CheckForeseesWhatCanBeKnownBeforeTheRun) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string found;  // standard output
  };
  const Case cases[] = {
      {"a malformed line", "enroll a.tif t_new qor4.conf log_main\n",
       "1\t1\t1 field, not 5 (VERB<TAB>IMAGE<TAB>TEMPLATE<TAB>CONFIG<TAB>LOG); the fields are "
       "separated by spaces, not TABs\n"},
      {"a missing configuration", "enroll\ta.tif\tt_new\tmissing.conf\tlog_main\n",
       "1\t2\tconfiguration missing.conf: No such file or directory\n"},
      {"a missing image", "match\tmissing.tif\tt_good\tqor4.conf\tlog_main\n",
       "1\t4\timage missing.tif: No such file or directory\n"},
      {"an image the reader refuses", "enroll\tlzw.tif\tt_new\tqor4.conf\tlog_main\n",
       "1\t6\timage lzw.tif: Compression is not 1 (the pixels are compressed)\n"},
      {"a template folder that does not exist", "enroll\ta.tif\tnowhere/t\tqor4.conf\tlog_main\n",
       "1\t7\ttemplate nowhere/t: No such file or directory\n"},
      {"a log folder that does not exist", "match\ta.tif\tt_good\tqor4.conf\tnowhere/log\n",
       "1\t3\tlog nowhere/log: No such file or directory\n"},
      {"a log that is a folder", "match\ta.tif\tt_good\tqor4.conf\tfolder\n",
       "1\t3\tlog folder: Is a directory\n"},
      {"a template no line enrolls", "match\ta.tif\tt_new\tqor4.conf\tlog_main\n",
       "1\t5\ttemplate t_new: No such file or directory\n"},
      {"a template an earlier line enrolls",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\nmatch\tb.tif\tt_new\tqor4.conf\tlog_main\n", ""},
      {"good lines, a comment and a blank line",
       "# runs\nenroll\ta.tif\tt_other\tqor4.conf\tlog_main\n\nmatch\tb.tif\tt_good\tqor4.conf\t"
       "log_second\n",
       ""},
      {"lines keep their numbers",
       "\n# two lines before\nmatch\tmissing.tif\tt_good\tqor4.conf\tlog_main\n",
       "3\t4\timage missing.tif: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir() / "m.tsv", c.manifest);
    const std::string before = describe_tree(dir());
    const RunResult result = run({"check", "m.tsv"});
    EXPECT_EQ(result.output, c.found);
    EXPECT_EQ(result.exit_code, c.found.empty() ? 0 : 5) << result.errors;
    EXPECT_NE(result.errors.find("cannot be foreseen"), std::string::npos) << result.errors;
    EXPECT_EQ(describe_tree(dir()), before) << "check changed the files";
  }
}

// Lines whose status hangs on what earlier lines do to their files, or on a file check must
// measure or read to know: check gives exactly what the run then gives, reasons included (the
// run's --explain), `?` only for a line that uses a device, a FIFO or a descriptor, and the
// batch's own end at a line that would write the manifest. In a case, @M is the manifest's path
// and m_link a symbolic link to it.
TEST_F(BatchReport, CheckRunsTheLinesOverWhatEarlierLinesDoToTheFiles) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string found;       // check's standard output
    std::string stops = {};  // the message both end with (exit 2), when the batch stops at a line
  };
  const Case cases[] = {
      {"a configuration an earlier line creates as its log",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_second\nmatch\tb.tif\tt_good\tlog_second\tlog_main\n",
       ""},
      {"a template that is an earlier line's log",
       "match\ta.tif\tt_good\tqor4.conf\tlog_second\nmatch\tb.tif\tlog_second\tqor4.conf\tlog_"
       "main\n",
       ""},
      {"an image an earlier line creates as a template",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\nmatch\tt_new\tt_good\tqor4.conf\tlog_main\n",
       "2\t6\timage t_new: a read fell short, a seek failed, or the directory has no StripOffsets "
       "entry\n"},
      {"a FAIL outcome's template missing before the log's folder (the step order)",
       "enroll\tfail21.tif\tt_new\tqor4.conf\tlog_main\nmatch\ta.tif\tt_new\tqor4.conf\tfolder\n",
       "2\t5\ttemplate t_new: No such file or directory\n"},
      {"a FAIL outcome's template matched",
       "enroll\tfail21.tif\tt_new\tqor4.conf\tlog_main\nmatch\ta.tif\tt_new\tqor4.conf\tlog_main\n",
       "2\t5\ttemplate t_new: No such file or directory\n"},
      {"a folder given as an image", "match\tfolder\tt_good\tqor4.conf\tlog_main\n",
       "1\t6\timage folder: a read fell short, a seek failed, or the directory has no StripOffsets "
       "entry\n"},
      {"an image an earlier line overwrote with a template",
       "enroll\ta.tif\toverwritten.tif\tqor4.conf\tlog_main\n"
       "match\toverwritten.tif\tt_good\tqor4.conf\tlog_main\n",
       "2\t6\timage overwritten.tif: a read fell short, a seek failed, or the directory has no "
       "StripOffsets entry\n"},
      {"a 2-byte template, a long one, a folder",
       "match\ta.tif\tt_short\tqor4.conf\tlog_main\nmatch\ta.tif\tt_long\tqor4.conf\tlog_main\n"
       "match\ta.tif\tfolder\tqor4.conf\tlog_main\n",
       "1\t5\ttemplate t_short: holds fewer than 4 bytes\n"
       "3\t5\ttemplate folder: Is a directory\n"},
      {"a template created through a symbolic link to nothing, read by its target's name",
       "enroll\ta.tif\tt_symlink\tqor4.conf\tlog_main\nmatch\tb.tif\t./"
       "t_new\tqor4.conf\tlog_main\n",
       ""},
      {"an image whose rows arrive as it is appended to as a log",
       "match\tgrows.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tqor4.conf\tgrows.tif\n"
       "match\ta.tif\tt_good\tqor4.conf\tgrows.tif\n"
       "match\tgrows.tif\tt_good\tqor4.conf\tlog_main\n",
       "1\t6\timage grows.tif: a read fell short, a seek failed, or the directory has no "
       "StripOffsets entry\n"},
      {"a log cut to a template, then read as one through a hard link",
       "match\ta.tif\tt_good\tqor4.conf\tlog_old\nenroll\tb.tif\tlog_hard\tqor4.conf\tt_new\n"
       "match\tc.tif\tlog_old\tqor4.conf\tlog_main\n",
       ""},
      {"devices, a FIFO and a descriptor: unknown, unless an earlier step fails",
       "match\ta.tif\tt_good\tqor4.conf\t/dev/full\n"
       "enroll\ta.tif\t/dev/full\tqor4.conf\tlog_main\n"
       "match\t/dev/zero\tt_good\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tpipe\tlog_main\n"
       "match\ta.tif\t/dev/stdin\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tmissing.conf\t/dev/full\n",
       "1\t?\tlog /dev/full: a character device: what it gives is known only when the line runs\n"
       "2\t?\ttemplate /dev/full: a character device: what it gives is known only when the line "
       "runs\n"
       "3\t?\timage /dev/zero: a character device: what it gives is known only when the line "
       "runs\n"
       "4\t?\tconfiguration pipe: a FIFO: what it gives is known only when the line runs\n"
       "5\t?\ttemplate /dev/stdin: names a process's own descriptor: known only when the line "
       "runs\n"
       "6\t2\tconfiguration missing.conf: No such file or directory\n"},
      {"paths the kernel refuses: under a file, a missing name and a slash, a link loop; a chain "
       "of links to nothing",
       "enroll\ta.tif\tt_good/x\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tt_new/\tqor4.conf\tlog_main\n"
       "match\ta.tif\tloop_a\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tchain\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n",
       "1\t7\ttemplate t_good/x: Not a directory\n"
       "2\t7\ttemplate t_new/: Is a directory\n"
       "3\t5\ttemplate loop_a: Too many levels of symbolic links\n"},
      {"what a line of unknown result may have written",
       "match\t/dev/zero\tt_good\tqor4.conf\tlog_second\n"
       "match\ta.tif\tt_good\tlog_second\tlog_main\n"
       "match\ta.tif\tt_good\tqor4.conf\tlog_old\n"
       "match\t/dev/zero\tt_good\tqor4.conf\tlog_old\n"
       "match\ta.tif\tlog_old\tqor4.conf\tlog_main\n",
       "1\t?\timage /dev/zero: a character device: what it gives is known only when the line runs\n"
       "2\t?\tconfiguration log_second: an earlier line whose result cannot be foreseen may have "
       "written it\n"
       "4\t?\timage /dev/zero: a character device: what it gives is known only when the line "
       "runs\n"},
      {"a log that is the manifest: the lines before, then the batch's end",
       "match\tmissing.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\t@M\n"
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n",
       "1\t4\timage missing.tif: No such file or directory\n",
       "line 2 would write the manifest @M (its log): stopped before it"},
      {"a template that is the manifest through a link, once the outcome is OK",
       "enroll\tfail21.tif\tm_link\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tmissing.conf\t@M\n"
       "enroll\ta.tif\tm_link\tqor4.conf\tlog_main\n",
       "2\t2\tconfiguration missing.conf: No such file or directory\n",
       "line 3 would write the manifest @M (its template): stopped before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir scene;
    test::build_scene(scene.path());
    ASSERT_EQ(::mkfifo((scene.path() / "pipe").c_str(), 0644), 0);
    fs::create_symlink("loop_b", scene.path() / "loop_a");
    fs::create_symlink("loop_a", scene.path() / "loop_b");
    fs::create_symlink("t_symlink", scene.path() / "chain");  // then t_new, which is missing
    const std::string m = (dir() / "m.tsv").string();
    fs::create_symlink(m, scene.path() / "m_link");
    const auto with_manifest = [&m](std::string text) {
      for (std::size_t at = text.find("@M"); at != std::string::npos; at = text.find("@M", at)) {
        text.replace(at, 2, m);
      }
      return text;
    };
    write_text(dir() / "m.tsv", with_manifest(c.manifest));
    const std::string before = describe_tree(scene.path());
    const RunResult checked = run_in(scene.path(), {"check", m});
    EXPECT_EQ(checked.output, c.found);
    EXPECT_EQ(describe_tree(scene.path()), before) << "check changed the files";
    if (!c.stops.empty()) {
      const RunResult ran = run_in(scene.path(), {m});
      const std::string stops = with_manifest(c.stops);
      EXPECT_EQ(checked.exit_code, 2);
      EXPECT_NE(checked.errors.find(stops), std::string::npos) << checked.errors;
      EXPECT_EQ(ran.exit_code, 2);
      EXPECT_NE(ran.errors.find(stops), std::string::npos) << ran.errors;
      int unknown = 0;
      EXPECT_EQ(test::check_disagreements(checked.output, ran.output, unknown), "") << ran.output;
      continue;
    }
    // The lines given a status (not ?) and the lines given ?, by their "LINE\t".
    std::string foreseen;
    std::vector<std::string> unknown_lines;
    std::istringstream lines(checked.output);
    for (std::string line; std::getline(lines, line);) {
      const std::string number = line.substr(0, line.find('\t') + 1);
      if (line.compare(number.size(), 2, "?\t") == 0) {
        unknown_lines.push_back(number);
      } else {
        foreseen += line + "\n";
      }
    }
    EXPECT_EQ(checked.exit_code, foreseen.empty() ? 0 : 5) << checked.errors;
    if (c.manifest.find("pipe") != std::string::npos) {
      continue;  // the run would wait for the FIFO's writer
    }
    const RunResult ran = run_in(scene.path(), {"--explain", (dir() / "why.tsv").string(), m});
    int unknown = 0;
    EXPECT_EQ(test::check_disagreements(checked.output, ran.output, unknown), "") << ran.output;
    // Every reason check gives is the run's own.
    std::string explained;
    std::istringstream why(read_text(dir() / "why.tsv"));
    for (std::string line; std::getline(why, line);) {
      const std::string number = line.substr(0, line.find('\t') + 1);
      if (std::find(unknown_lines.begin(), unknown_lines.end(), number) == unknown_lines.end()) {
        explained += line + "\n";
      }
    }
    EXPECT_EQ(explained, foreseen);
  }
}

TEST_F(BatchReport, CheckReadsAManifestNamedCheckAsDotSlashCheck) {
  write_text(dir() / "check", "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n");
  const RunResult checked = run({"check", "./check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.errors;
  EXPECT_EQ(checked.output, "");
  EXPECT_FALSE(fs::exists(dir() / "t_new"));

  const RunResult alone = run({"check"});
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_NE(alone.errors.find("no manifest given"), std::string::npos) << alone.errors;

  const RunResult missing = run({"check", "missing.tsv"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.output, "");

  const RunResult ran = run({"./check"});
  EXPECT_EQ(ran.exit_code, 0) << ran.errors;
  EXPECT_EQ(ran.output, "1\t0\n");
  EXPECT_TRUE(fs::exists(dir() / "t_new"));
}

// The threads of the running process `pid`, as the kernel lists them.
std::size_t thread_count(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(tasks, error), {}));
}

// The lines of `path` so far (0 while it does not exist).
std::size_t lines_in(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    return 0;
  }
  const std::string text = read_text(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Writes all of `text` to the descriptor `fd`.
bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

struct JobsRun {
  std::size_t threads = 0;  // while it waits for the manifest's second part
  int wait_status = -1;
  std::string statuses;
  std::string tree;
};

// qor4_batch OPTIONS - in a scene of its own, with SLURM_CPUS_PER_TASK=1 (so that a run that
// ignored the options would use one thread): the manifest's first part goes through a pipe, and
// once every line of it has its status, the run is held at the read of the second part while its
// threads are counted; then the second part goes, and the run ends.
JobsRun run_held(const std::vector<std::string>& options, const std::string& first,
                 std::size_t first_lines, const std::string& second) {
  const test::TempDir scene;
  for (int image = 0; image < 6; ++image) {
    test::write_bytes(scene.path() / ("i" + std::to_string(image) + ".tif"),
                      test::uniform_tiff(16, 16, static_cast<std::uint8_t>(40 + 30 * image)));
  }
  write_text(scene.path() / "qor4.conf", "");
  const test::TempDir outside;
  const fs::path statuses = outside.path() / "statuses";
  std::array<int, 2> manifest{};
  JobsRun run;
  if (::pipe2(manifest.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return run;
  }
  std::vector<std::string> arguments = options;
  arguments.emplace_back("-");
  const pid_t pid = test::start_program(batch_program(), arguments,
                                        test::Launch{.environment = {"SLURM_CPUS_PER_TASK=1"},
                                                     .output_file = statuses.string(),
                                                     .directory = scene.path().string(),
                                                     .input_fd = manifest[0]});
  ::close(manifest[0]);
  if (pid < 0) {
    ::close(manifest[1]);
    ADD_FAILURE() << "cannot start qor4_batch";
    return run;
  }
  EXPECT_TRUE(write_whole(manifest[1], first));
  // Not a time limit on the run: the deadline only ends a wait that would otherwise never end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_in(statuses) < first_lines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lines_in(statuses), first_lines) << "the first part's statuses";
  run.threads = thread_count(pid);
  EXPECT_TRUE(write_whole(manifest[1], second));
  ::close(manifest[1]);
  run.wait_status = test::wait_for(pid);
  run.statuses = read_text(statuses);
  run.tree = describe_tree(scene.path());
  return run;
}

// Every form of --jobs reaches the run: held between two parts of its manifest, the batch has
// the threads it was given beside those of a -j 1 run (which a launcher or an instrumented build
// may add to), and every form gives the same statuses and files.
TEST(BatchOptions, EveryFormOfDashJRunsThatManyThreads) {
  std::string first;
  std::string second;
  for (int image = 0; image < 6; ++image) {
    const std::string name = "i" + std::to_string(image);
    first += "enroll\t" + name + ".tif\tt" + name + "\tqor4.conf\tlog\n";
    second +=
        "match\ti" + std::to_string((image + 1) % 6) + ".tif\tt" + name + "\tqor4.conf\tlog\n";
  }
  const JobsRun one = run_held({"-j", "1"}, first, 6, second);
  ASSERT_TRUE(WIFEXITED(one.wait_status) && WEXITSTATUS(one.wait_status) == 0) << one.wait_status;
  ASSERT_GE(one.threads, 1U);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-j", "3"}, std::vector<std::string>{"--jobs", "3"},
        std::vector<std::string>{"--jobs=3"}, std::vector<std::string>{"-j3"},
        std::vector<std::string>{"--job=3"}}) {
    SCOPED_TRACE(options[0]);
    const JobsRun three = run_held(options, first, 6, second);
    EXPECT_TRUE(WIFEXITED(three.wait_status) && WEXITSTATUS(three.wait_status) == 0)
        << three.wait_status;
    EXPECT_EQ(three.threads, one.threads + 2);
    EXPECT_EQ(three.statuses, one.statuses);
    EXPECT_EQ(three.tree, one.tree);
  }

  const test::TempDir outside;
  write_text(outside.path() / "m.tsv", first);
  const RunResult zero =
      test::run_program(batch_program(), {"-j", "0", (outside.path() / "m.tsv").string()},
                        test::Launch{.capture_errors = true});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_NE(zero.errors.find("--jobs takes one whole number"), std::string::npos) << zero.errors;
}

// A mistyped command is named as neither a command nor a file, with the usage, and nothing runs.
TEST(BatchOptions, AMistypedCommandIsNeitherACommandNorAFile) {
  const test::TempDir scene;
  test::build_scene(scene.path());
  write_text(scene.path() / "m.tsv", "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n");
  const RunResult typo = run_in(scene.path(), {"chek", "m.tsv"});
  EXPECT_EQ(typo.exit_code, 1);
  EXPECT_TRUE(typo.errors.starts_with(
      "qor4_batch: chek is neither a command (check, measure) nor a file\nusage: qor4_batch"))
      << typo.errors;
  EXPECT_EQ(typo.output, "");
  EXPECT_FALSE(fs::exists(scene.path() / "t_new"));
}

}  // namespace
}  // namespace qor4
