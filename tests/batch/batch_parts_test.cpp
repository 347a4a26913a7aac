// qor4_batch's parts on their own: the manifest's lines and fields, when a cached fact about a
// file holds, the measurement table's bytes, the command line, the progress line, and how the
// descriptors below the limit are shared out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/command_line.h"
#include "batch/file_facts.h"
#include "batch/line_runner.h"
#include "batch/log_appender.h"
#include "batch/measured_image.h"
#include "batch/own_descriptors.h"
#include "batch/policy.h"
#include "batch/pool.h"
#include "batch/progress.h"
#include "batch/run_report.h"
#include "batch/status_output.h"
#include "batch/stop_signals.h"
#include "batch/table.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"
#include "tests/support/files.h"
#include "tests/support/tiff_builder.h"

namespace qor4::batch {
namespace {

TEST(ManifestLines, FieldsAreTheExactBytesBetweenTabs) {
  struct Case {
    std::string line;
    bool well_formed;
    Verb verb;
    std::vector<std::string> paths;  // image, template, config, log
  };
  const Case cases[] = {
      {"enroll\ta.tif\tt\tc\tlog", true, Verb::enroll, {"a.tif", "t", "c", "log"}},
      {"match\ta.tif\tt\tc\tlog", true, Verb::match, {"a.tif", "t", "c", "log"}},
      {"enroll_qor4\t a \tt\tc\tlog", true, Verb::enroll, {" a ", "t", "c", "log"}},
      {"match_qor4\ta\tt\tc\tlog\r", true, Verb::match, {"a", "t", "c", "log\r"}},
      {"match\t\t\t\t", true, Verb::match, {"", "", "", ""}},
      {"", false, Verb::enroll, {}},
      {"enroll\ta\tt\tc", false, Verb::enroll, {}},
      {"enroll\ta\tt\tc\tlog\t", false, Verb::enroll, {}},
      {"enroll\ta\tt\tc\tlog\textra", false, Verb::enroll, {}},
      {"Enroll\ta\tt\tc\tlog", false, Verb::enroll, {}},
      {"enroll \ta\tt\tc\tlog", false, Verb::enroll, {}},
      {"verify\ta\tt\tc\tlog", false, Verb::enroll, {}},
      {std::string("enroll\ta\0b\tt\tc\tlog", 18), false, Verb::enroll, {}},
      {std::string("match\ta\tt\tc\tlog\0", 16), false, Verb::enroll, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    ManifestLine parsed;
    ASSERT_EQ(parse_manifest_line(c.line, parsed), c.well_formed);
    if (c.well_formed) {
      EXPECT_EQ(parsed.verb, c.verb);
      EXPECT_EQ(
          std::vector<std::string>({std::string(parsed.image), std::string(parsed.template_path),
                                    std::string(parsed.config), std::string(parsed.log)}),
          c.paths);
    }
    // The same parse, as the batch runs lines: the fields become C strings in place.
    std::string held = c.line + "#";
    const RunLine run = parse_run_line(held);
    ASSERT_EQ(run.well_formed, c.well_formed);
    if (c.well_formed) {
      EXPECT_EQ(run.verb, c.verb);
      EXPECT_EQ(std::vector<std::string>({run.paths.imagefile, run.paths.templatefile,
                                          run.paths.configfile, run.paths.outputfile}),
                c.paths);
    } else {
      EXPECT_EQ(held, c.line + "#");
    }
  }
}

struct stat file_like(dev_t device, ino_t inode, off_t size) {
  struct stat file {};
  file.st_dev = device;
  file.st_ino = inode;
  file.st_size = size;
  file.st_mtim.tv_sec = 1000;
  file.st_ctim.tv_sec = 1000;
  return file;
}

TEST(CachedFacts, HoldUntilTheBatchWritesTheirFileAndATableRowOnlyForItsStamp) {
  const struct stat file = file_like(1, 7, 100);
  struct Case {
    const char* name = "";
    bool seen = false;
    bool learnt_after_write = false;  // else learnt before it
    FileKey written;                  // the file a line wrote
    const struct stat* opened = nullptr;
    bool holds = false;
  };
  const struct stat same = file_like(1, 7, 100);
  const struct stat other_device = file_like(2, 7, 100);  // another node: a table's row
  const struct stat grown = file_like(1, 7, 101);
  const FileKey its_key{1, 7};
  const FileKey other_key{1, 8};
  const Case cases[] = {
      {"seen, another file written", true, false, other_key, nullptr, true},
      {"seen, written since", true, false, its_key, nullptr, false},
      {"seen, learnt after the write", true, true, its_key, nullptr, true},
      {"not seen, not opened", false, false, other_key, nullptr, false},
      {"not seen, opened with its stamp", false, false, other_key, &same, true},
      {"not seen, opened on another device", false, false, other_key, &other_device, true},
      {"not seen, opened with another size", false, false, other_key, &grown, false},
      {"not seen, opened with its stamp but written since", false, false, its_key, &same, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFacts facts;
    const std::uint64_t before = facts.now();
    facts.written(c.written);
    const FactSource source{c.seen, key_of(file), stamp_of(file),
                            c.learnt_after_write ? facts.now() : before};
    EXPECT_EQ(facts.holds(source, c.opened), c.holds);
  }
}

// Writes the bytes to a real file and reads them back through a ManifestReader, returning the
// lines without their line feeds. It also checks that the reader's offset after the last line
// equals the size of the file.
std::vector<std::string> read_lines(const std::string& bytes) {
  const test::TempDir dir;
  test::write_text(dir.path() / "manifest", bytes);
  const int fd = ::open((dir.path() / "manifest").c_str(), O_RDONLY);
  ManifestReader reader(fd);
  std::vector<std::string> lines;
  std::string_view line;
  std::uint64_t consumed = 0;
  // The loop ends at whatever is not a line, be it the end or a failure; a reader that stopped
  // early is caught by the offset check below.
  while (reader.next(line) == ManifestReader::Next::line) {
    // A string_view owns no bytes, so the line is copied before the reader is asked for the next
    // one.
    lines.emplace_back(line);
    // The offset counts the line feeds too: for "a\nb" it is 2 after the first line and 3 after
    // the second. For an empty file it stays 0, as no line is returned.
    consumed = reader.offset();
  }
  ::close(fd);
  EXPECT_EQ(consumed, bytes.size());
  return lines;
}

TEST(ManifestLines, LinesEndAtLfAndALastLineWithoutLfCounts) {
  const std::string long_line(300'000, 'x');  // several read buffers long
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line feed ends a line and does not begin another, so "\n" is one empty line and "a\n" gives
  // the same as "a". A carriage return stays part of its line.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {long_line + "\nshort\n" + long_line, {long_line, "short", long_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("manifest of " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(read_lines(c.bytes), c.lines);
  }
}

TEST(ManifestLines, AnUnreadLineComesAgainAlsoAfterTheBufferWasRefilled) {
  const std::string long_line(200'000, 'y');  // read in several fills, which move the bytes
  const test::TempDir dir;
  test::write_text(dir.path() / "manifest", "one\n" + long_line + "\nthree");
  const int fd = ::open((dir.path() / "manifest").c_str(), O_RDONLY);
  ManifestReader reader(fd);
  std::string_view line;
  for (const std::string& expected : {std::string("one"), long_line, std::string("three")}) {
    const std::uint64_t start = reader.offset();
    ASSERT_EQ(reader.next(line), ManifestReader::Next::line);
    const std::uint64_t after = reader.offset();
    reader.unread();
    EXPECT_EQ(reader.offset(), start);
    ASSERT_EQ(reader.next(line), ManifestReader::Next::line);
    EXPECT_EQ(line, expected);
    EXPECT_EQ(reader.offset(), after);
  }
  EXPECT_EQ(reader.next(line), ManifestReader::Next::end);
  ::close(fd);
}

// Which paths name a descriptor of this process that a child would not have: here one opened
// close-on-exec (as the batch opens all of its own), one without (as if inherited), one closed.
TEST(OwnDescriptorPaths, FormsOfTheProcesssOwnDescriptorsAndWhatAChildWouldInherit) {
  const int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int inherited = ::open("/dev/null", O_RDONLY);
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_GE(inherited, 0);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const std::string pid = std::to_string(::getpid());
  const auto forms = [&pid](int fd) {
    const std::string n = std::to_string(fd);
    return std::vector<std::string>{"/dev/fd/" + n,
                                    "/proc/self/fd/" + n,
                                    "/proc/thread-self/fd/" + n,
                                    "/proc/" + pid + "/fd/" + n,
                                    "/proc/" + pid + "/task/" + pid + "/fd/" + n,
                                    "/proc/self/task/" + pid + "/fd/" + n,
                                    "//dev/./fd//" + n + "/"};
  };
  for (const int fd : {own, closed}) {
    for (const std::string& path : forms(fd)) {
      EXPECT_TRUE(names_own_descriptor(path.c_str())) << path;
    }
  }
  for (const std::string& path : forms(inherited)) {
    EXPECT_FALSE(names_own_descriptor(path.c_str())) << path;
  }
  const std::string n = std::to_string(own);
  // Not this process's descriptor table, not a descriptor number the kernel reads, not a form.
  for (const std::string& path :
       {"/proc/1/fd/" + n, "/proc/self/fdinfo/" + n, "/dev/fd/0" + n, "/dev/fd/+" + n,
        "/dev/fdx/" + n, "dev/fd/" + n, std::string("/dev/fd"), "/dev/" + n, "/tmp/fd/" + n,
        "/proc/thread-self/task/" + pid + "/fd/" + n}) {
    EXPECT_FALSE(names_own_descriptor(path.c_str())) << path;
  }
  // The standard streams by name are descriptors 0 to 2, inherited here.
  for (const char* path : {"/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
    EXPECT_FALSE(names_own_descriptor(path)) << path;
  }
  ::close(own);
  ::close(inherited);
}

// On a pipe, the lines that are all there come before any wait, a pause is given back once
// before the reader waits, and a stop signal ends the wait.
TEST(ManifestLines, APipeThatPausesGivesItsLinesThenWaitsUntilInputOrAStop) {
  StopSignals signals;
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC), 0);
  const auto send = [&](std::string_view text) {
    ASSERT_EQ(::write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  ManifestReader reader(pipe_fds[0], &signals);
  std::string_view line;
  send("one\ntw");
  EXPECT_EQ(reader.next(line), ManifestReader::Next::line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(reader.next(line), ManifestReader::Next::paused);
  send("o\n");
  EXPECT_EQ(reader.next(line), ManifestReader::Next::line);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(reader.next(line), ManifestReader::Next::paused);
  // Held on this thread, pending until the wait lets it in.
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGHUP), 0);
  EXPECT_EQ(reader.next(line), ManifestReader::Next::stopped);
  EXPECT_EQ(signals.requested(), SIGHUP);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Makes a row whose fields mostly follow from the inode and the mean: inode 2 gives size 409,002
// and status ok, inode 3 gives 409,003 and too_large, so both statuses pass through the table.
TableRow row(std::string path, std::uint64_t inode, float mean) {
  TableRow r;
  r.path = std::move(path);
  r.stamp.inode = inode;
  r.stamp.size = 409'000 + inode;
  r.stamp.modified_seconds = 1'700'000'000;
  r.stamp.modified_nanoseconds = 123'456'789;
  // A negative time, before 1970, shows whether the sign survives being written and read.
  r.stamp.changed_seconds = -5;
  r.stamp.changed_nanoseconds = 999'999'999;
  r.status = inode % 2 == 0 ? ReaderStatus::ok : ReaderStatus::too_large;
  r.level.pixel_sum = mean * 100.0F;
  // The added 1e-9 is too small for a float near 100.5, so a table that stored the quotient in
  // single precision would fail the comparison of bits.
  r.level.quotient = static_cast<double>(mean) + 1e-9;
  r.level.mean = mean;
  return r;
}

TEST(MeasurementTable, RowsComeBackBitForBit) {
  TableHeader header{3, 8, 123'456, 0xfeedfacecafebeefULL};
  // The paths include an empty one and one with a tab, a carriage return and the byte 0xff, so the
  // table has to treat paths as plain bytes. 255.83935546875 is 255 + 1719/2048, which a float
  // holds exactly.
  const std::vector<TableRow> rows = {row("a.tif", 2, 100.5F), row("", 3, 0.0F),
                                      row("dir/with\ttab\rand \xff", 4, 255.83935546875F)};
  TableHeader decoded_header;
  std::vector<TableRow> decoded;
  ASSERT_EQ(decode_table(encode_table(header, rows), decoded_header, decoded), TableProblem::none);
  EXPECT_EQ(decoded_header.shard, 3U);
  EXPECT_EQ(decoded_header.shards, 8U);
  EXPECT_EQ(decoded_header.manifest_size, 123'456U);
  EXPECT_EQ(decoded_header.manifest_hash, 0xfeedfacecafebeefULL);
  ASSERT_EQ(decoded.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(decoded[i].path, rows[i].path);
    EXPECT_EQ(decoded[i].stamp, rows[i].stamp);
    EXPECT_EQ(decoded[i].status, rows[i].status);
    // Bit patterns are compared because == takes 0.0 and -0.0 for equal, which would hide a lost
    // sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded[i].level.pixel_sum),
              std::bit_cast<std::uint32_t>(rows[i].level.pixel_sum));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded[i].level.quotient),
              std::bit_cast<std::uint64_t>(rows[i].level.quotient));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded[i].level.mean),
              std::bit_cast<std::uint32_t>(rows[i].level.mean));
  }
}

TEST(MeasurementTable, EveryCutAndEveryChangedByteIsRefused) {
  const std::vector<std::uint8_t> bytes = encode_table(
      TableHeader{0, 2, 10, 20}, std::vector<TableRow>{row("a", 2, 1.0F), row("bb", 3, 2.0F)});
  TableHeader header;
  std::vector<TableRow> rows;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const std::vector<std::uint8_t> cut(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const TableProblem problem = decode_table(cut, header, rows);
    EXPECT_TRUE(problem == TableProblem::truncated || problem == TableProblem::damaged)
        << table_problem_text(problem);
    EXPECT_TRUE(rows.empty());
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " changed");
    std::vector<std::uint8_t> changed = bytes;
    changed[at] ^= 0x41;
    EXPECT_NE(decode_table(changed, header, rows), TableProblem::none);
    EXPECT_TRUE(rows.empty());
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(decode_table(longer, header, rows), TableProblem::damaged);
  std::vector<std::uint8_t> other_version = bytes;
  other_version[8] = 2;
  EXPECT_EQ(decode_table(other_version, header, rows), TableProblem::other_version);
  EXPECT_EQ(
      decode_table(std::vector<std::uint8_t>{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}, header, rows),
      TableProblem::not_a_table);
}

TEST(CommandLine, OptionsAndTheirMistakes) {
  struct Case {
    std::vector<const char*> words;
    Command::Kind kind;
  };
  const Case cases[] = {
      {{"m"}, Command::Kind::run},
      {{"-"}, Command::Kind::run},
      {{"--jobs", "3", "m"}, Command::Kind::run},
      {{"--journal", "j", "--resume", "m"}, Command::Kind::run},
      {{"--table", "t0", "--table", "t1", "m"}, Command::Kind::run},
      {{"--", "--jobs"}, Command::Kind::run},
      {{"measure", "--shard", "0/1", "--output", "t", "m"}, Command::Kind::measure},
      {{"measure", "--shard", "6/7", "--jobs", "2", "--output", "t", "-"}, Command::Kind::measure},
      {{"--help"}, Command::Kind::help},
      {{"measure", "--help"}, Command::Kind::help},
      {{}, Command::Kind::usage_error},
      {{"m", "n"}, Command::Kind::usage_error},
      {{"--jobs", "0", "m"}, Command::Kind::usage_error},
      {{"--jobs", "-1", "m"}, Command::Kind::usage_error},
      {{"--jobs", "2x", "m"}, Command::Kind::usage_error},
      {{"--jobs", "", "m"}, Command::Kind::usage_error},
      {{"--jobs", "1", "--jobs", "2", "m"}, Command::Kind::usage_error},
      {{"m", "--jobs"}, Command::Kind::usage_error},
      {{"--resume", "m"}, Command::Kind::usage_error},
      {{"--journal", "", "m"}, Command::Kind::usage_error},
      {{"--verbose", "m"}, Command::Kind::usage_error},
      {{"--shard", "0/1", "m"}, Command::Kind::usage_error},
      {{"measure", "--output", "t", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "0/1", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "1/1", "--output", "t", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "0/0", "--output", "t", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "/2", "--output", "t", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "0", "--output", "t", "m"}, Command::Kind::usage_error},
      {{"measure", "--shard", "0/2", "--output", "t", "--table", "x", "m"},
       Command::Kind::usage_error},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const char* word : c.words) {
      words += std::string(" ") + word;
    }
    SCOPED_TRACE("qor4_batch" + words);
    const Command command = parse_command_line(c.words, 5);
    EXPECT_EQ(command.kind, c.kind) << command.error;
  }
  const std::vector<const char*> full = {"--jobs",   "3",       "--journal", "j",
                                         "--resume", "--table", "t",         "manifest"};
  const Command run = parse_command_line(full, 5);
  EXPECT_EQ(run.run.jobs, 3U);
  EXPECT_EQ(run.run.journal, "j");
  EXPECT_TRUE(run.run.resume);
  EXPECT_EQ(run.run.tables, std::vector<std::string>{"t"});
  EXPECT_EQ(run.run.manifest, "manifest");
  const std::vector<const char*> measure = {"measure", "--shard", "2/5", "--output", "t", "m"};
  const Command shard = parse_command_line(measure, 5);
  EXPECT_EQ(shard.measure.jobs, 5U);  // the default
  EXPECT_EQ(shard.measure.shard, 2U);
  EXPECT_EQ(shard.measure.shards, 5U);
}

// A command as one text, to compare the parses of several forms.
std::string shown(const Command& command) {
  std::string text = std::to_string(static_cast<int>(command.kind)) + " " + command.error;
  const BatchOptions& run = command.run;
  text += " run " + std::to_string(run.jobs) + " " + run.manifest + " " + run.journal + " " +
          (run.resume ? "resume" : "") + " " + run.status_file + " " + run.explain;
  for (const std::string& table : run.tables) {
    text += " table " + table;
  }
  const MeasureOptions& measure = command.measure;
  return text + " measure " + std::to_string(measure.jobs) + " " + std::to_string(measure.shard) +
         "/" + std::to_string(measure.shards) + " " + measure.output + " " + measure.manifest +
         " check " + command.check.manifest;
}

TEST(CommandLine, EveryFormOfAnOptionGivesTheCanonicalCommand) {
  using Words = std::vector<const char*>;
  const std::pair<Words, std::vector<Words>> cases[] = {
      {{"--jobs", "2", "m"},
       {{"--jobs=2", "m"},
        {"-j", "2", "m"},
        {"-j2", "m"},
        {"--job", "2", "m"},
        {"--jobs", "2", "--", "m"}}},
      {{"--journal", "j", "--resume", "--status-file", "s", "--explain", "e", "m"},
       {{"--journal=j", "--resume", "--status-file=s", "--explain=e", "m"},
        {"--jour", "j", "--r", "--st=s", "--ex", "e", "m"},
        {"--explain", "e", "--status-file", "s", "--resume", "--journal", "j", "m"}}},
      {{"--table", "a", "--table", "b", "m"}, {{"--table=a", "--ta", "b", "m"}}},
      {{"measure", "--shard", "1/3", "--output", "t", "--jobs", "4", "m"},
       {{"measure", "--shard=1/3", "--output=t", "-j4", "m"},
        {"measure", "--sh", "1/3", "--o", "t", "--j", "4", "m"}}},
      {{"check", "m"}, {{"check", "--", "m"}}},
      {{"--help"}, {{"-h"}, {"--he"}, {"measure", "--help"}, {"check", "-h"}}},
  };
  for (const auto& [canonical, forms] : cases) {
    const Command parsed = parse_command_line(canonical, 5);
    ASSERT_NE(parsed.kind, Command::Kind::usage_error) << parsed.error;
    const std::string expected = shown(parsed);
    for (const Words& form : forms) {
      std::string words;
      for (const char* word : form) {
        words += std::string(" ") + word;
      }
      SCOPED_TRACE("qor4_batch" + words);
      EXPECT_EQ(shown(parse_command_line(form, 5)), expected);
    }
  }
}

// Every refused form names its option or word; the program adds the usage and ends 1.
TEST(CommandLine, RefusalsNameTheOptionOrTheWord) {
  const test::TempDir dir;
  const std::string manifest = dir.file("m.tsv");
  test::write_text(manifest, "");
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"--jobs", "1", "--jobs=2", "m"}, "--jobs given twice"},
      {{"-j", "1", "--jo=2", "m"}, "ambiguous option --jo (--jobs, --journal)"},
      {{"--journal", "a", "--journal", "b", "m"}, "--journal given twice"},
      {{"--status-file=a", "--status=b", "m"}, "--status-file given twice"},
      {{"--explain", "a", "--explain", "a", "m"}, "--explain given twice"},
      {{"--journal", "j", "--resume", "--resume", "m"}, "--resume given twice"},
      {{"--resume=yes", "m"}, "--resume takes no value"},
      {{"--explain"}, "--explain needs a value"},
      {{"--explain="}, "--explain needs a file name"},
      {{"--colour", "m"}, "unknown option --colour"},
      {{"-x", "m"}, "unknown option -x"},
      {{"check", "--jobs", "2", "m"}, "unknown option --jobs"},
      {{"measure", "--table", "t", "m"}, "unknown option --table"},
      {{"measure", "--shard", "0/2", "--shard=1/2", "--output", "t", "m"}, "--shard given twice"},
      {{"chek", "m.tsv"}, "chek is neither a command (check, measure) nor a file"},
      {{manifest.c_str(), "-j", "2"}, "options go before the manifest: -j follows it"},
      {{manifest.c_str(), "m2"}, "one manifest only"},
      {{"check", "a", "b"}, "one manifest only"},
  };
  for (const auto& [words, message] : cases) {
    const Command command = parse_command_line(words, 5);
    EXPECT_EQ(command.kind, Command::Kind::usage_error) << message;
    EXPECT_EQ(command.error, message);
  }
}

// The argument is the text of Slurm's count, or null when there is none. Text that is not a whole
// number above zero falls back to the CPUs this process may use.
TEST(CommandLine, JobsDefaultToSlurmsCountElseTheCpusThisProcessMayUse) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask is asked for, not the number of CPUs in the machine, since a process may be
  // confined to some of them.
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const auto affinity = static_cast<unsigned>(CPU_COUNT(&cpus));
  EXPECT_EQ(default_job_count(nullptr), affinity);
  // A usable count is taken as it stands, even on a machine where the affinity allows fewer than 7
  // CPUs.
  EXPECT_EQ(default_job_count("7"), 7U);
  EXPECT_EQ(default_job_count(""), affinity);
  EXPECT_EQ(default_job_count("0"), affinity);
  EXPECT_EQ(default_job_count("many"), affinity);
}

// The time left needs a second or 1 % of the lines this run does; the rate and the lines failed
// are always there.
TEST(ProgressLine, GivesTheTimeLeftOnlyOnceTheRateMeansSomething) {
  struct Case {
    const char* name = "";
    ProgressFigures figures;  // done, total, first, failed, seconds
    const char* line = "";
  };
  const Case cases[] = {
      {"at the start", {0, 1000, 0, 0, 0.0}, "\r0 of 1000 lines, 0 failed, 0 lines/s   "},
      {"a few lines in a few milliseconds",
       {5, 100000, 0, 1, 0.01},
       "\r5 of 100000 lines, 1 failed, 500 lines/s   "},
      {"1 % of the lines within the second",
       {1000, 100000, 0, 3, 0.25},
       "\r1000 of 100000 lines, 3 failed, 4000 lines/s, 25 s left   "},
      {"after a second, however few lines",
       {10, 100000, 0, 10, 2.0},
       "\r10 of 100000 lines, 10 failed, 5 lines/s, 19998 s left   "},
      {"a resume: 1 % of the lines still to do",
       {5000, 104000, 4000, 0, 0.25},
       "\r5000 of 104000 lines, 0 failed, 4000 lines/s, 25 s left   "},
      {"a resume: short of 1 % of the lines still to do",
       {5000, 104000, 4100, 0, 0.25},
       "\r5000 of 104000 lines, 0 failed, 3600 lines/s   "},
      {"a short manifest: one line is 1 %",
       {1, 50, 0, 0, 0.001},
       "\r1 of 50 lines, 0 failed, 1000 lines/s, 0 s left   "},
      {"the manifest's length unknown", {8, 0, 0, 2, 2.0}, "\r8 lines, 2 failed, 4 lines/s   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_line(c.figures), c.line);
  }
}

// Takes every descriptor below a soft RLIMIT_NOFILE lowered to `limit` but `left` of them, and
// gives them and the limit back when it goes.
class FullDescriptorTable {
 public:
  FullDescriptorTable(rlim_t limit, int left) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit soft = saved_;
    soft.rlim_cur = limit;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &soft) == 0;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
      taken_.push_back(fd);
    }
    for (int i = 0; i < left && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  FullDescriptorTable(const FullDescriptorTable&) = delete;
  FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
  ~FullDescriptorTable() {
    for (const int fd : taken_) {
      ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  [[nodiscard]] bool lowered() const { return lowered_; }

 private:
  struct rlimit saved_ {};
  bool lowered_ = false;
  std::vector<int> taken_;
};

// The names of the files this process holds open under `dir`.
std::set<std::string> open_under(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.parent_path() == dir) {
      names.insert(target.filename().string());
    }
  }
  return names;
}

TEST(DescriptorShare, OneForTheLineOneForEachThreadAsManyAsFitTheRestForLogs) {
  struct Case {
    rlim_t limit;
    int free;
    unsigned jobs;
    unsigned shared_jobs;
    std::size_t logs;
  };
  const Case cases[] = {
      {64, 10, 4, 4, 6}, {64, 10, 1, 1, 9}, {64, 3, 8, 3, 0},
      {64, 1, 2, 1, 0},  {64, 0, 2, 1, 0},  {1024, 400, 2, 2, LogAppender::kMostKeptOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.free) +
                 " free, --jobs " + std::to_string(c.jobs));
    const FullDescriptorTable table(c.limit, c.free);
    ASSERT_TRUE(table.lowered());
    const DescriptorShare share = share_descriptors(c.jobs);
    EXPECT_EQ(share.jobs, c.shared_jobs);
    EXPECT_EQ(share.logs, c.logs);
  }
}

LogLine line_of(const char* image) {
  LogLine line;
  line.imagefile = image;
  line.templatefile = "t";
  line.outcome = Outcome::ok;
  return line;
}

TEST(KeptLogs, AtMostTheirShareStayOpenTheLeastRecentlyUsedClosedFirst) {
  const test::TempDir dir;
  FileFacts facts;
  RunReport report(false);
  StatusOutput output(report);
  {
    LogAppender appender(facts, output, false, 2);
    const std::vector<std::pair<std::string, std::set<std::string>>> steps = {
        {"a", {"a"}}, {"b", {"a", "b"}}, {"a", {"a", "b"}}, {"c", {"a", "c"}}, {"b", {"b", "c"}}};
    std::uint64_t number = 0;
    for (const auto& [log, kept] : steps) {
      SCOPED_TRACE("line " + std::to_string(number + 1) + " to " + log);
      EXPECT_EQ(appender.append(dir.file(log).c_str(), line_of(log.c_str()), ++number).status,
                ExitStatus::ok);
      EXPECT_EQ(open_under(dir.path()), kept);
    }
  }
  EXPECT_TRUE(open_under(dir.path()).empty());
  EXPECT_EQ(test::read_text(dir.path() / "a"), "a t OK\na t OK\n");
  EXPECT_EQ(test::read_text(dir.path() / "b"), "b t OK\nb t OK\n");
  EXPECT_EQ(test::read_text(dir.path() / "c"), "c t OK\n");
}

// A line's open that finds no free descriptor while logs are kept open gets one once they are
// closed; without kept logs it fails, as it does in a process, and a failure other than EMFILE
// is not made again.
TEST(KeptLogs, AnOpenWithoutAFreeDescriptorClosesThemAndIsMadeAgain) {
#if defined(QOR4_INSTRUMENTED_BUILD)
  // UBSan checks a vptr by writing the memory through a pipe, which a full table refuses: it then
  // reports valid objects as invalid.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  struct Case {
    const char* name;
    bool log_kept;
    int free;            // descriptors left free
    const char* opened;  // in the scratch folder
    ExitStatus status;
    int opens;
  };
  const Case cases[] = {
      {"a log kept, none free", true, 0, "image", ExitStatus::ok, 2},
      {"no log kept, none free", false, 0, "image", ExitStatus::image_unopenable, 1},
      {"a log kept, a missing file", true, 1, "missing", ExitStatus::image_unopenable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    test::write_text(dir.path() / "image", "");
    FileFacts facts;
    RunReport report(false);
    StatusOutput output(report);
    LogAppender appender(facts, output, false, 4);
    if (c.log_kept) {
      ASSERT_EQ(appender.append(dir.file("log").c_str(), line_of("x"), 1).status, ExitStatus::ok);
    }
    const FullDescriptorTable table(64, c.free);
    ASSERT_TRUE(table.lowered());
    int opens = 0;
    int fd = -1;
    const std::string path = dir.file(c.opened);
    const ExitStatus status = appender.open_after_group([&] {
      ++opens;
      fd = sys::open_for_reading(path.c_str());
      return fd < 0 ? ExitStatus::image_unopenable : ExitStatus::ok;
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(opens, c.opens);
    if (fd >= 0) {
      ::close(fd);
    }
    // The kept log is closed only when the open was made again.
    EXPECT_EQ(open_under(dir.path()).count("log"), c.log_kept && c.opens == 1 ? 1U : 0U);
  }
}

// A measuring thread whose open finds no free descriptor measures nothing: its line then opens
// and measures the image itself, instead of taking a refusal from the thread.
TEST(MeasuringThreads, AnImageThatCannotBeOpenedForWantOfDescriptorsIsNotMeasured) {
  const test::TempDir dir;
  test::write_bytes(dir.path() / "a.tif", test::uniform_tiff(8, 8, 100));
  WorkerSpace space;
  {
    const FullDescriptorTable table(64, 0);
    ASSERT_TRUE(table.lowered());
    EXPECT_FALSE(measure_regular_file(dir.file("a.tif").c_str(), space, true).measured);
  }
  const MeasuredImage image = measure_regular_file(dir.file("a.tif").c_str(), space, true);
  ASSERT_TRUE(image.measured);
  EXPECT_EQ(image.measurement.status, ReaderStatus::ok);
  EXPECT_EQ(image.measurement.level.mean, 100.0F);
}

// The lines of `manifest`, fields separated by spaces, parsed in place in `text`.
std::vector<RunLine> run_lines(const std::string& manifest, std::string& text) {
  text = manifest;
  std::replace(text.begin(), text.end(), ' ', '\t');
  std::vector<RunLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(parse_run_line(std::span<char>(text).subspan(start, end + 1 - start)));
    start = end + 1;
  }
  return lines;
}

// What a round would look at of the paths of `lines`, from the files each path names: `inode`
// gives the existing files (two names with one inode are one file, 0: not known), every other
// path is missing in one folder, told apart by its name after the last slash, and one under
// "none/" can never be created. An existing file holds a record (4 bytes), but "long" (10) and
// "empty" (0). Every configuration opens; device 1 has room for every write when `room`.
ChunkLooks looks_of(std::span<const RunLine> lines, const std::map<std::string, ino_t>& inode,
                    bool room) {
  ChunkLooks looks;
  EXPECT_TRUE(gather_chunk_paths(lines, looks.paths));
  for (const char* path : looks.paths.distinct) {
    PathIdentity identity;
    const std::string_view name(path);
    const auto found = inode.find(std::string(name));
    if (name.starts_with("none/")) {
      identity.kind = PathIdentity::Kind::never;
    } else if (found == inode.end()) {
      identity.kind = PathIdentity::Kind::missing;
      identity.key = FileKey{1, 100};
      identity.name =
          name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    } else if (found->second != 0) {
      identity.kind = PathIdentity::Kind::file;
      identity.regular = true;
      identity.key = FileKey{1, found->second};
      identity.size = name == "long" ? 10 : (name == "empty" ? 0 : 4);
    }
    looks.identities.push_back(identity);
  }
  looks.configuration_opens.assign(looks.paths.distinct.size(), 1);
  if (room) {
    looks.roomy_devices = {1};
  }
  return looks;
}

// A digit per line: 1 when it writes its template ahead.
std::string writes_ahead_of(const ChunkPlan& plan) {
  std::string got;
  for (const char flag : plan.writes_ahead) {
    got += flag != 0 ? '1' : '0';
  }
  return got;
}

// The policy of a batch without a journal on two threads: templates may be written ahead.
constexpr Policy kWritesAhead{2, false};

// Which enrolments of a chunk write their template ahead, from the files each path names
// (looks_of). `expected` has a digit per line: 1 when it writes ahead.
TEST(WriteAheadPlan, AnEnrolmentWritesAheadOnlyWhenNoLineBeforeUsesThatFile) {
  struct Case {
    const char* name;
    std::string manifest;
    std::map<std::string, ino_t> inode;
    std::string expected;
    bool room = true;  // the filesystem has room for every write of the chunk
  };
  const std::map<std::string, ino_t> common = {{"a.tif", 1}, {"b.tif", 2}, {"conf", 3},
                                               {"log", 4},   {"ta", 5},    {"tb", 6}};
  const Case cases[] = {
      {"enrolments, then matchings against their templates",
       "enroll a.tif ta conf log\nenroll b.tif tn conf log\n"
       "match b.tif ta conf log\nmatch a.tif tn conf log\n",
       {},
       "1100"},
      {"a template matched before its enrolment",
       "match a.tif ta conf log\nenroll b.tif ta conf log\n",
       {},
       "00"},
      {"a template read before through a hard link",
       "match a.tif ta_link conf log\nenroll b.tif ta conf log\n",
       {{"ta_link", 5}},
       "00"},
      {"a missing template named before by another spelling",
       "match a.tif ./tn conf log\nenroll b.tif tn conf log\n",
       {},
       "00"},
      {"a template that is a log before",
       "match a.tif tb conf tn\nenroll b.tif tn conf log\n",
       {},
       "00"},
      {"a template that is the same line's image", "enroll a.tif a.tif conf log\n", {}, "0"},
      {"one template enrolled twice, then used in every role",
       "enroll a.tif tn conf log\nenroll b.tif tn conf log\nmatch tn tn tn tn\n",
       {},
       "100"},
      // Without room only a record written over a record goes ahead: no other write's room
      // changes (a filesystem that fills stops the same writes in any order).
      {"no room on the filesystem: a record over a record only",
       "enroll a.tif ta conf log\nenroll b.tif tn conf log\nenroll a.tif long conf log\n"
       "enroll b.tif empty conf log\n",
       {{"long", 7}, {"empty", 8}},
       "1000",
       false},
      {"an image that a line before appends to",
       "enroll a.tif ta conf b.tif\nenroll b.tif tb conf log\n",
       {},
       "10"},
      {"a configuration that a line before writes",
       "enroll a.tif ta conf tn\nenroll b.tif tb tn log\n",
       {},
       "10"},
      {"an image and a configuration written only after",
       "enroll a.tif ta tn log\nenroll b.tif tb conf a.tif\nmatch b.tif tb conf tn\n",
       {},
       "110"},
      {"a template that cannot be created (its folder is missing)",
       "enroll a.tif none/t conf log\nenroll b.tif tb conf log\n",
       {},
       "01"},
      {"a path whose file is not known: nothing ahead",
       "enroll a.tif ta conf log\nmatch b.tif odd conf log\n",
       {{"odd", 0}},
       "00"},
      {"the status file as a template", "enroll a.tif status conf log\n", {{"status", 9}}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const std::vector<RunLine> lines = run_lines(c.manifest, text);
    std::map<std::string, ino_t> inode = common;
    inode.insert(c.inode.begin(), c.inode.end());
    OwnFiles own;
    own.status_file = FileKey{1, 9};
    const FileFacts no_facts;
    const ChunkPlan plan =
        plan_chunk(lines, no_facts, looks_of(lines, inode, c.room), kWritesAhead, own);
    EXPECT_EQ(writes_ahead_of(plan), c.expected);
  }
}

// Which images a round measures ahead: each distinct image of the well-formed lines that no fact
// covers, once, in the order of first use; and how many lines the plan needs looked at (up to the
// last enrolment whose image is measured ahead, none when nothing may be written ahead).
TEST(ChunkPlanImages, TheDistinctImagesNoFactCoversAreMeasuredOnceInLineOrder) {
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::string> known;  // images a fact covers
    std::vector<std::string> images;
    std::string image_of_line;  // per line its image's place, '-' for none
    std::size_t looked_at;
    Policy policy = kWritesAhead;
  };
  const Case cases[] = {
      {"one image on consecutive lines, a malformed line",
       "enroll a.tif ta conf log\nmatch a.tif ta conf log\nbad\nenroll b.tif tb conf log\n",
       {},
       {"a.tif", "b.tif"},
       "00-1",
       4},
      {"an image used again after another one",
       "match a.tif ta conf log\nmatch b.tif ta conf log\nmatch a.tif ta conf log\n",
       {},
       {"a.tif", "b.tif"},
       "010",
       0},
      {"images a fact covers, the last enrolment's among them",
       "enroll a.tif ta conf log\nenroll b.tif tb conf log\nmatch a.tif tb conf log\n"
       "enroll a.tif tc conf log\nmatch c.tif tb conf log\n",
       {"a.tif"},
       {"b.tif", "c.tif"},
       "-0--1",
       2},
      {"with a journal nothing is looked at",
       "enroll a.tif ta conf log\n",
       {},
       {"a.tif"},
       "0",
       0,
       Policy{2, true}},
      {"on one thread nothing is looked at",
       "enroll a.tif ta conf log\n",
       {},
       {"a.tif"},
       "0",
       0,
       Policy{1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const std::vector<RunLine> lines = run_lines(c.manifest, text);
    FileFacts facts;
    for (const std::string& image : c.known) {
      facts.images[image] = FileFacts::Image{};
    }
    EXPECT_EQ(lines_to_look_at(lines, facts, c.policy), c.looked_at);
    const ChunkPlan plan = plan_chunk(lines, facts, ChunkLooks{}, c.policy, OwnFiles{});
    EXPECT_EQ(std::vector<std::string>(plan.images.begin(), plan.images.end()), c.images);
    std::string of_line;
    for (const std::size_t image : plan.image_of_line) {
      of_line += image == ChunkPlan::kNone ? '-' : static_cast<char>('0' + image);
    }
    EXPECT_EQ(of_line, c.image_of_line);
    for (std::size_t i = 0; i < plan.images.size(); ++i) {
      const auto found = plan.image_index.find(plan.images[i]);
      ASSERT_NE(found, plan.image_index.end());
      EXPECT_EQ(found->second, i);
    }
    EXPECT_FALSE(plan.writes_any());
  }
}

// The templates written ahead are given per image, in line order, for the thread that measures
// it; a policy that writes nothing ahead plans none whatever was looked at.
TEST(ChunkPlanWrites, EachImageGivesItsLinesWritesInLineOrder) {
  std::string text;
  const std::vector<RunLine> lines = run_lines(
      "enroll a.tif t1 conf log\nenroll b.tif t2 conf log\nenroll a.tif t3 conf log\n"
      "enroll b.tif t4 conf log\nenroll a.tif t5 conf log\n",
      text);
  const std::map<std::string, ino_t> inode = {{"a.tif", 1}, {"b.tif", 2}, {"conf", 3}};
  const ChunkLooks looks = looks_of(lines, inode, true);
  const FileFacts no_facts;
  const ChunkPlan plan = plan_chunk(lines, no_facts, looks, kWritesAhead, OwnFiles{});
  EXPECT_EQ(writes_ahead_of(plan), "11111");
  ASSERT_EQ(plan.images.size(), 2U);
  const std::span<const std::size_t> of_a = plan.writes_of(0);
  const std::span<const std::size_t> of_b = plan.writes_of(1);
  EXPECT_EQ(std::vector<std::size_t>(of_a.begin(), of_a.end()),
            (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(std::vector<std::size_t>(of_b.begin(), of_b.end()), (std::vector<std::size_t>{1, 3}));
  for (const Policy policy : {Policy{2, true}, Policy{1, false}}) {
    const ChunkPlan none = plan_chunk(lines, no_facts, looks, policy, OwnFiles{});
    EXPECT_EQ(writes_ahead_of(none), "00000");
    EXPECT_FALSE(none.writes_any());
  }
  // Only the lines looked at may write ahead: the others' files are not told apart.
  const ChunkLooks first_two = looks_of(std::span(lines).first(2), inode, true);
  EXPECT_EQ(writes_ahead_of(plan_chunk(lines, no_facts, first_two, kWritesAhead, OwnFiles{})),
            "11000");
}

// The pool runs every task of a round once, each told the number of the thread it runs on: 0 on
// the caller's thread, below jobs() on the pool's own.
TEST(TaskPool, RunAllRunsEachTaskOnceAndTellsItsThread) {
  for (const unsigned jobs : {1U, 4U}) {
    SCOPED_TRACE(jobs);
    Pool pool(jobs, "measuring");
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<unsigned> thread_of(count, 0);
      std::vector<char> on_caller(count, 0);
      const std::thread::id caller = std::this_thread::get_id();
      pool.run_all(count, [&](std::size_t item, unsigned thread) {
        ++runs[item];
        thread_of[item] = thread;
        on_caller[item] = std::this_thread::get_id() == caller ? 1 : 0;
      });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1);
        EXPECT_LT(thread_of[i], jobs);
        EXPECT_EQ(on_caller[i] != 0, thread_of[i] == 0);
      }
    }
  }
}

// wait_for returns once its task is done, running it on the caller's thread when no thread has
// started it; abandon ends the round without the tasks not started, and finish then waits for
// nothing more.
TEST(TaskPool, WaitForRunsOrWaitsAndAbandonLeavesTheTasksNotStarted) {
  {
    Pool pool(3, "measuring");
    std::vector<std::atomic<int>> done(64);
    pool.start(done.size(), [&](std::size_t item, unsigned /*thread*/) { done[item] = 1; });
    for (std::size_t i = done.size(); i > 0; --i) {
      pool.wait_for(i - 1);
      EXPECT_EQ(done[i - 1].load(), 1);
    }
    pool.finish();
  }
  // One job: no thread of the pool's own, so only the caller runs tasks, when it waits.
  Pool pool(1, "measuring");
  std::vector<int> runs(10, 0);
  pool.start(runs.size(), [&](std::size_t item, unsigned thread) {
    EXPECT_EQ(thread, 0U);
    ++runs[item];
  });
  pool.wait_for(2);
  EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  pool.abandon();
  pool.wait_for(5);
  pool.finish();
  EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // The next round runs all its tasks again.
  pool.run_all(runs.size(), [&](std::size_t item, unsigned /*thread*/) { ++runs[item]; });
  EXPECT_EQ(runs, (std::vector<int>{2, 2, 2, 1, 1, 1, 1, 1, 1, 1}));
}

// A thread whose set-up fails takes no task: the others, the caller's included, run them all.
TEST(TaskPool, AThreadThatCannotSetUpTakesNoTask) {
  Pool pool(3, "measuring", [](unsigned thread) { return thread != 2; });
  std::vector<std::atomic<int>> runs(500);
  std::vector<unsigned> thread_of(runs.size(), 0);
  testing::internal::CaptureStderr();
  pool.run_all(runs.size(), [&](std::size_t item, unsigned thread) {
    ++runs[item];
    thread_of[item] = thread;
  });
  pool.finish();
  static_cast<void>(testing::internal::GetCapturedStderr());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].load(), 1);
    EXPECT_NE(thread_of[i], 2U);
  }
}

}  // namespace
}  // namespace qor4::batch
