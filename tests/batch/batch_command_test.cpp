// qor4_batch as its callers see it: exit statuses and messages, standard input and output, and
// the measurement tables that `measure` writes and a replay trusts only while an image is
// unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/table.h"
#include "tests/batch/batch_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::batch_program;
using test::read_text;
using test::run_program_in;
using test::RunResult;
using test::write_text;

// Runs qor4_batch in `dir` with standard error folded into the result.
struct Outcome {
  // Starts at -1, a value no test here expects, so an Outcome that was not filled in cannot pass
  // for a finished run.
  int exit_code = -1;
  std::string output;
  std::string errors;
};
// Input defaults to /dev/null, so a run that reads standard input without being given any meets
// the end of the file at once. The shell is needed just for the redirection of standard error:
// exec then replaces it with the program, so the exit status in the result is the program's own.
Outcome run_batch(const fs::path& dir, const std::vector<std::string>& arguments,
                  const std::string& input = "/dev/null") {
  const fs::path errors = dir / ".errors";
  // After -c and the script, the next word becomes $0 and the rest "$@", so arguments reach the
  // program unsplit, whatever spaces they hold. The path of the errors file is pasted into the
  // script without quotes, so `dir` must hold no spaces or shell characters.
  std::vector<std::string> words = {"-c", R"(exec "$0" "$@" 2>)" + errors.string(),
                                    batch_program()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const RunResult result = run_program_in(dir.string(), "/bin/sh", words, input);
  // The errors are read before the file is removed, and it is removed so that the next run in the
  // same directory starts without it.
  Outcome outcome{result.exit_code, result.output, read_text(errors)};
  fs::remove(errors);
  return outcome;
}

// Gives each test a directory of its own with a freshly built scene. `dir_` is a member, so it is
// constructed before the constructor's body builds the scene in it.
class BatchCommand : public ::testing::Test {
 protected:
  BatchCommand() { test::build_scene(dir()); }
  const fs::path& dir() const { return dir_.path(); }
  std::string path(const std::string& name) const { return (dir() / name).string(); }

 private:
  test::TempDir dir_;
};

// Status 1 stands for a mistake in the command line and comes with the usage text; status 2 stands
// for a file or an input the batch cannot work with. Both kinds must leave standard output empty
// and apply no line.
TEST_F(BatchCommand, ExitStatusesAndMessages) {
  // This manifest is well formed on purpose: if a refused run went on to its line, log_main would
  // appear and the check after the loop would fail.
  write_text(dir() / "manifest", "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n");
  // A directory can be opened for reading and fails at the first read, which is why its message
  // says "cannot read" where the missing manifest's says "cannot open".
  fs::create_directory(dir() / "manifest_folder");
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string error_contains;
  };
  // The file t does not exist, yet `--table t -` is answered with the message about the manifest,
  // so that rule is applied before the table is opened. a.tif does exist, which sets "not a
  // measurement table" apart from "cannot read the table".
  const Case cases[] = {
      {{}, 1, "no manifest given"},
      {{"--jobs", "0", "manifest"}, 1, "--jobs takes one whole number"},
      {{"--resume", "manifest"}, 1, "--resume needs --journal"},
      {{"--frobnicate", "manifest"}, 1, "unknown option --frobnicate"},
      {{"missing_manifest"}, 2, "cannot open the manifest missing_manifest"},
      {{"manifest_folder"}, 2, "cannot read the manifest manifest_folder"},
      {{"--journal", "folder", "manifest"}, 2, "cannot open the journal folder"},
      {{"--table", "missing_table", "manifest"}, 2, "cannot read the table missing_table"},
      {{"--table", "a.tif", "manifest"}, 2, "a.tif: not a measurement table"},
      {{"--table", "t", "-"}, 2, "--table needs the manifest as a file"},
      {{"measure", "--shard", "0/1", "--output", "folder/sub/t", "manifest"},
       2,
       "cannot write the table folder/sub/t"},
      {{"measure", "--shard", "0/1", "--output", "t", "missing_manifest"},
       2,
       "cannot open the manifest"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.arguments) {
      words += " " + word;
    }
    SCOPED_TRACE("qor4_batch" + words);
    const Outcome outcome = run_batch(dir(), c.arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_NE(outcome.errors.find(c.error_contains), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.output, "");
    if (c.exit_code == 1) {
      EXPECT_NE(outcome.errors.find("usage: qor4_batch"), std::string::npos);
    }
  }
  // One check after the loop covers all the cases, because they share one directory and nothing in
  // between removes a file.
  EXPECT_FALSE(fs::exists(dir() / "log_main")) << "a refused batch applied a line";
  EXPECT_FALSE(fs::exists(dir() / "t")) << "a failed measure left a table";

  const Outcome help = run_batch(dir(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 can match at the very start alone, so this asks whether the output
  // begins with the usage text.
  EXPECT_EQ(help.output.rfind("usage: qor4_batch", 0), 0U);
  EXPECT_EQ(help.errors, "");
}

// Standard error is a file here, not a terminal: the progress line comes only with --progress,
// and ends with the count of every line.
TEST_F(BatchCommand, ProgressLineOnlyWhenAskedForOffATerminal) {
  write_text(dir() / "manifest",
             "enroll\ta.tif\tt_a\tqor4.conf\tlog\nmatch\ta.tif\tt_a\tqor4.conf\tlog\n");
  const Outcome quiet = run_batch(dir(), {"manifest"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.errors, "");
  const Outcome shown = run_batch(dir(), {"--progress", "manifest"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.output, quiet.output);
  EXPECT_EQ(shown.errors.rfind('\r', 0), 0U) << shown.errors;
  EXPECT_NE(shown.errors.find("\r2 of 2 lines, 0 failed"), std::string::npos) << shown.errors;
  EXPECT_EQ(shown.errors.back(), '\n');
}

TEST_F(BatchCommand, TheManifestFromStandardInputAndStatusesThatCannotBeWritten) {
  write_text(
      dir() / "manifest",
      "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n\nmatch\tb.tif\tt_new\tqor4.conf\tlog_main");
  const Outcome piped = run_batch(dir(), {"-"}, path("manifest"));
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.output, "1\t0\n3\t0\n");
  EXPECT_EQ(read_text(dir() / "log_main"), "a.tif t_new OK\nb.tif t_new OK 0.800000\n");

  const RunResult full =
      run_program_in(dir().string(), "/bin/sh",
                     {"-c", R"(exec "$0" manifest >/dev/full 2>/dev/null)", batch_program()});
  EXPECT_EQ(full.exit_code, 2);
  // It stopped after the first line, whose status it could not print.
  EXPECT_EQ(read_text(dir() / "log_main"),
            "a.tif t_new OK\nb.tif t_new OK 0.800000\na.tif t_new OK\n");
}

// The first row of `table` made to claim `mean` for its image, with the check value made good:
// a replay that prints that mean trusted the row.
void forge_first_row(const fs::path& table, float mean) {
  // Decoding and encoding again, instead of patching bytes in place, gives the table a check value
  // that fits the forged row. Row 0 alone is changed: a.tif in table0, b.tif in table1.
  std::vector<std::uint8_t> bytes = test::read_bytes(table);
  batch::TableHeader header;
  std::vector<batch::TableRow> rows;
  ASSERT_EQ(batch::decode_table(bytes, header, rows), batch::TableProblem::none);
  ASSERT_FALSE(rows.empty());
  rows[0].level.mean = mean;
  rows[0].level.quotient = mean;
  test::write_bytes(table, batch::encode_table(header, rows));
}

TEST_F(BatchCommand, TableRowsAreTrustedOnlyWhileTheImageIsUnchangedAndUnwritten) {
  const std::string manifest =
      "enroll\ta.tif\tt_a\tqor4.conf\tlog_main\n"
      "enroll\tb.tif\tt_b\tqor4.conf\tlog_main\n"
      "enroll\tc.tif\tc.tif\tqor4.conf\tlog_main\n"  // c.tif is written by the batch itself
      "match\tc.tif\tt_good\tqor4.conf\tlog_main\n"
      "match\tmissing.tif\tt_good\tqor4.conf\tlog_main\n";
  write_text(dir() / "manifest", manifest);
  // Distinct images in order of first appearance: a.tif (0), b.tif (1), c.tif (2), missing.tif (3).
  for (const char* shard : {"0/2", "1/2"}) {
    const Outcome measured =
        run_batch(dir(), {"measure", "--shard", shard, "--jobs", "2", "--output",
                          std::string("table") + shard[0], "manifest"});
    ASSERT_EQ(measured.exit_code, 0) << measured.errors;
  }
  batch::TableHeader header;
  std::vector<batch::TableRow> rows;
  ASSERT_EQ(batch::decode_table(test::read_bytes(dir() / "table0"), header, rows),
            batch::TableProblem::none);
  EXPECT_EQ(header.shard, 0U);
  EXPECT_EQ(header.shards, 2U);
  ASSERT_EQ(rows.size(), 2U);  // a.tif and c.tif; missing.tif has no row
  EXPECT_EQ(rows[0].path, "a.tif");
  EXPECT_EQ(rows[1].path, "c.tif");
  ASSERT_EQ(batch::decode_table(test::read_bytes(dir() / "table1"), header, rows),
            batch::TableProblem::none);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].path, "b.tif");
  EXPECT_FALSE(fs::exists(dir() / "table0.partial"));

  // Forged rows show which were used: a.tif's is (unchanged), b.tif's is not (rewritten since),
  // c.tif's is not at line 4 (line 3 wrote it).
  forge_first_row(dir() / "table0", 43.5F);
  forge_first_row(dir() / "table1", 84.25F);
  test::write_bytes(dir() / "b.tif", test::uniform_tiff(300, 300, 151));
  const Outcome replay = run_batch(dir(), {"--table", "table0", "--table", "table1", "manifest"});
  ASSERT_EQ(replay.exit_code, 5) << replay.errors;
  EXPECT_EQ(replay.output, "1\t0\n2\t0\n3\t0\n4\t6\n5\t4\n");
  EXPECT_EQ(test::read_bytes(dir() / "t_a"), test::template_file_bytes(43.5F));
  EXPECT_EQ(test::read_bytes(dir() / "t_b"), test::template_file_bytes(151.0F));

  // A table of another manifest, or cut short, is refused before any line runs.
  const std::string log_before = read_text(dir() / "log_main");
  write_text(dir() / "manifest", manifest + "match\ta.tif\tt_a\tqor4.conf\tlog_main\n");
  const Outcome other = run_batch(dir(), {"--table", "table0", "manifest"});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.errors.find("table0: measured for another manifest"), std::string::npos)
      << other.errors;
  std::vector<std::uint8_t> cut = test::read_bytes(dir() / "table1");
  cut.resize(cut.size() - 3);
  test::write_bytes(dir() / "table1", cut);
  write_text(dir() / "manifest", manifest);
  const Outcome truncated =
      run_batch(dir(), {"--table", "table0", "--table", "table1", "manifest"});
  EXPECT_EQ(truncated.exit_code, 2);
  EXPECT_NE(truncated.errors.find("table1: the table is truncated"), std::string::npos)
      << truncated.errors;
  EXPECT_EQ(truncated.output, "");
  EXPECT_EQ(read_text(dir() / "log_main"), log_before);
}

TEST_F(BatchCommand, MemoryGrowsWithDistinctFilesNotWithLines) {
#if defined(QOR4_INSTRUMENTED_BUILD)
  GTEST_SKIP() << "an instrumented build's peak memory grows with the run itself; the bound is "
                  "checked in the plain builds";
#endif
  // Ten and a hundred passes of 2,000 lines: both hold the two chunks the batch reads at a time
  // (one runs while the next is prepared), so what grows with the lines would show.
  std::string pass;
  for (int i = 0; i < 2000; ++i) {
    pass += std::string(i % 2 == 0 ? "enroll\ta.tif\tt_new" : "match\tb.tif\tt_new") +
            "\tqor4.conf\tlog_" + std::to_string(i % 3) + "\n";
  }
  std::string ten_passes;
  for (int i = 0; i < 10; ++i) {
    ten_passes += pass;
  }
  std::string hundred_passes;
  for (int i = 0; i < 10; ++i) {
    hundred_passes += ten_passes;
  }
  write_text(dir() / "ten", ten_passes);
  write_text(dir() / "hundred", hundred_passes);
  const long ten = test::batch_peak_memory_kib(dir(), {"--jobs", "2", "ten"});
  const long hundred = test::batch_peak_memory_kib(dir(), {"--jobs", "2", "hundred"});
  ASSERT_GT(ten, 0);
  ASSERT_GT(hundred, 0);
  EXPECT_LE(hundred - ten, 2048) << "peak " << ten << " KiB for 20,000 lines, " << hundred
                                 << " KiB for 200,000";
  // Every line ran: log_0 has the 667 lines of each of the 110 passes.
  const std::string log = read_text(dir() / "log_0");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 110 * 667);
}

}  // namespace
}  // namespace qor4
