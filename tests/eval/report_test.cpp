// qor4_eval report and det as a user runs them: the counting rules on small logs, read from a
// file on several threads and from a pipe in order; generalized rates with a manifest and the
// batch's statuses; refusals with file and line; the JSON keys; the page and its fallbacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/eval/eval_program.h"
#include "tests/eval/run_record_text.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qor4::eval {
namespace {

using test::read_text;
using test::RunResult;
using test::TempDir;
using test::write_text;

// The number after "KEY": at its first place in a JSON text, or -1.
long long json_number(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) {
    return -1;
  }
  return std::stoll(json.substr(at + key.size() + 4));
}

// Runs qor4_eval with `words`, its standard error kept.
RunResult run_eval(const std::vector<std::string>& words) {
  test::Launch launch;
  launch.capture_errors = true;
  return test::run_program(kProgram, words, launch);
}

// Runs the report on `logs` with the manifest and the statuses of `dir` ("manifest",
// "statuses") and the options `extra`, its standard error kept.
RunResult report_with_manifest(const TempDir& dir, const std::vector<std::string>& logs,
                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> words = {"report", "--manifest", dir.file("manifest"), "--statuses",
                                    dir.file("statuses")};
  words.insert(words.end(), extra.begin(), extra.end());
  words.insert(words.end(), logs.begin(), logs.end());
  return run_eval(words);
}

struct ReportRun {
  RunResult result;
  std::string det;
  std::string json;
};

// Runs the report on `log`, from the file (--threads 3) or from a pipe, read in order.
ReportRun report(const TempDir& dir, const std::string& log, bool through_pipe,
                 std::vector<std::string> extra = {}) {
  const std::string log_file = dir.file("run.log");
  write_text(log_file, log);
  std::vector<std::string> arguments = {"report", "--det", dir.file("det.tsv"), "--json",
                                        dir.file("report.json")};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ReportRun run;
  if (through_pipe) {
    const std::string fifo = dir.file("pipe");
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo, &log] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        static_cast<void>(::write(fd, log.data(), log.size()));
        ::close(fd);
      }
    });
    arguments.push_back(fifo);
    run.result = run_eval(arguments);
    writer.join();
  } else {
    arguments.insert(arguments.end(), {"--threads", "3", log_file});
    run.result = run_eval(arguments);
  }
  if (run.result.exit_code == 0) {
    run.det = read_text(dir.file("det.tsv"));
    run.json = read_text(dir.file("report.json"));
  }
  return run;
}

struct CountCase {
  const char* name;
  const char* log;
  long long mated;
  long long non_mated;
  long long self_excluded;
  long long unattributed;
  long long no_score;
  const char* det_rows;
};

// Subjects by folder: a/ b/ c/. Templates t/...
const CountCase kCountCases[] = {
    {"ties: a mated and a non-mated score equal are one threshold",
     "a/1 t/a1 OK\na/2 t/a2 OK\nb/1 t/b1 OK\n"
     "a/1 t/a2 OK 0.500000\nb/1 t/a1 OK 0.500000\na/2 t/a1 OK 0.700000\n",
     2, 1, 0, 0, 0, "0.500000\t1\t1\t0\t2\n0.700000\t0\t1\t1\t2\n"},
    {"a template enrolled again changes subject from there on; a FAIL does not",
     "a/1 t/x OK\nb/1 t/x OK 0.400000\nb/2 t/x OK\nb/1 t/x OK 0.900000\n"
     "c/1 t/x FAIL\nb/1 t/x OK 0.800000\n",
     2, 1, 0, 0, 0, "0.400000\t1\t1\t0\t2\n0.800000\t0\t1\t0\t2\n0.900000\t0\t1\t1\t2\n"},
    {"self comparisons by the path text; another spelling is another image",
     "a/1 t/a1 OK\na/1 t/a1 OK 1.000000\n./x/../a/1 t/a1 OK 0.990000\n", 1, 0, 1, 0, 0,
     "0.990000\t0\t0\t0\t1\n"},
    {"FAIL lines count with their score 0",
     "a/1 t/a1 OK\nb/1 t/b1 OK\na/2 t/a1 FAIL 0.000000\nb/1 t/a1 FAIL 0.000000\n", 1, 1, 0, 0, 0,
     "0.000000\t1\t1\t0\t1\n"},
    {"nan, inf and -inf are no score",
     "a/1 t/a1 OK\na/2 t/a1 OK      nan\nb/1 t/a1 OK      inf\nb/2 t/a1 OK     -inf\n"
     "b/3 t/a1 OK     -nan\na/3 t/a1 OK 0.600000\n",
     1, 0, 0, 0, 4, "0.600000\t0\t0\t0\t1\n"},
    {"unattributed: no enrolment, one only later, no subject of the probe or the template",
     "a/1 t/a1 OK\nx.tif t/x OK\na/2 t/none OK 0.500000\na/2 t/late OK 0.500000\n"
     "a/3 t/late OK\nz.tif t/a1 OK 0.500000\na/2 t/x OK 0.500000\nb/1 t/a1 OK 0.300000\n",
     0, 1, 0, 4, 0, "0.300000\t1\t1\t0\t0\n"},
    {"negative scores, scores above 1, -0 is 0, a score beyond 64 bits",
     "a/1 t/a1 OK\nb/1 t/b1 OK\na/2 t/a1 OK -0.000000\nb/2 t/a1 OK -12.345678\n"
     "a/3 t/a1 OK 3.500000\nb/3 t/a1 OK -3402823466385288598117041834845.000000\n",
     2, 2, 0, 0, 0,
     "-3402823466385288598117041834845.000000\t2\t2\t0\t2\n-12.345678\t1\t2\t0\t2\n"
     "0.000000\t0\t2\t0\t2\n3.500000\t0\t2\t1\t2\n"},
    {"one comparison of each kind", "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n", 1,
     1, 0, 0, 0, "0.100000\t1\t1\t0\t1\n0.900000\t0\t1\t0\t1\n"},
    {"only enrolments", "a/1 t/a1 OK\na/2 t/a2 FAIL\n", 0, 0, 0, 0, 0, ""},
    {"a last line without LF counts", "a/1 t/a1 OK\na/2 t/a1 OK 0.900000", 1, 0, 0, 0, 0,
     "0.900000\t0\t0\t0\t1\n"},
};

TEST(ReportCounting, RulesOnSmallLogsFromAFileAndFromAPipe) {
  for (const CountCase& c : kCountCases) {
    for (const bool pipe : {false, true}) {
      TempDir dir;
      const ReportRun run = report(dir, c.log, pipe);
      ASSERT_EQ(run.result.exit_code, 0)
          << c.name << (pipe ? " (pipe) " : " ") << run.result.errors;
      EXPECT_EQ(json_number(run.json, "mated"), c.mated) << c.name << pipe;
      EXPECT_EQ(json_number(run.json, "non_mated"), c.non_mated) << c.name << pipe;
      EXPECT_EQ(json_number(run.json, "self_excluded"), c.self_excluded) << c.name << pipe;
      EXPECT_EQ(json_number(run.json, "unattributed"), c.unattributed) << c.name << pipe;
      EXPECT_EQ(json_number(run.json, "no_score"), c.no_score) << c.name << pipe;
      EXPECT_EQ(run.det, kDetHeader + c.det_rows) << c.name << pipe;
    }
  }
}

TEST(ReportCounting, RangesOfABigLogGiveWhatOneOrderedPassGives) {
  // Over 1 MiB, so that it is cut into pieces at arbitrary bytes; enrolments come among the
  // matching lines too (a template enrolled again), so the two-pass reading is taken.
  std::string log;
  for (int s = 0; s < 40; ++s) {
    for (int k = 0; k < 3; ++k) {
      log += "img/s" + std::to_string(s) + "/" + std::to_string(k) + ".tif tpl/" +
             std::to_string(s) + "-" + std::to_string(k) + " OK\n";
    }
  }
  unsigned state = 7;
  for (int line = 0; line < 100000; ++line) {
    state = state * 1103515245U + 12345U;
    const unsigned probe = (state >> 8U) % 120;
    const unsigned templ = (state >> 16U) % 120;
    std::array<char, 96> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(),
                                    "img/s%u/%u.tif tpl/%u-%u OK 0.%06u\n", probe / 3, probe % 3,
                                    templ / 3, templ % 3, (state >> 4U) % 1000000));
    log += text.data();
    if (line == 30000) {
      log += "img/s1/0.tif tpl/0-0 OK\n";
    }
  }
  TempDir dir;
  const ReportRun ranges = report(dir, log, false);
  ASSERT_EQ(ranges.result.exit_code, 0) << ranges.result.errors;
  TempDir other;
  const ReportRun ordered = report(other, log, true);
  ASSERT_EQ(ordered.result.exit_code, 0);
  EXPECT_GT(log.size(), std::size_t{3} << 20);
  EXPECT_EQ(ranges.det, ordered.det);
  EXPECT_GT(ranges.det.size(), std::size_t{100000});
  // The JSON differs only in the log's name.
  const std::size_t after_logs = ranges.json.find("\"enrolment_lines\"");
  EXPECT_EQ(without_run_record(ranges.json.substr(after_logs)),
            without_run_record(ordered.json.substr(ordered.json.find("\"enrolment_lines\""))));
  EXPECT_EQ(json_number(ranges.json, "matching_lines"), 100000);
  EXPECT_EQ(json_number(ranges.json, "enrolment_lines"), 121);
  // The warning of repeated pairs (120 probes by 120 templates in 100,000 lines) is one text
  // whether the log is read in order or in pieces on 1, 3 or 15 threads.
  EXPECT_NE(ordered.result.errors.find(" probe and template pairs appear"), std::string::npos)
      << ordered.result.errors;
  EXPECT_EQ(ranges.result.errors, ordered.result.errors);
  for (const char* threads : {"1", "15"}) {
    const RunResult result = run_eval({"report", "--threads", threads, dir.file("run.log")});
    EXPECT_EQ(result.errors, ordered.result.errors) << threads;
  }
}

struct RefusalCase {
  const char* name;
  const char* log;
  const char* message;  // after "qor4_eval: LOG:"
};

const RefusalCase kRefusals[] = {
    {"a path with a space", "a/1 t/a1 OK\na/2 t/a1 OK 0.5\n", "2: neither"},
    {"an ambiguous enrolment", "a/1 t/a1 OK\nmy a/2 t/a2 OK\n", "2: the fields cannot be told"},
    {"an ambiguous matching line", "a/1 t/a1 OK\na/1 t/a1 OK 0.500000\nmy a/2 t/a1 OK 0.500000\n",
     "3: the fields cannot be told"},
    {"an empty line", "a/1 t/a1 OK\n\na/1 t/a1 OK 0.500000\n", "2: neither"},
    {"a CR LF line", "a/1 t/a1 OK\r\n", "1: neither"},
    {"a bad enrolment after matchings", "a/1 t/a1 OK\na/2 t/a1 OK 0.500000\nx OK\n", "3: neither"},
};

// Without one kind of comparison there is no EER: the report says why on standard error.
TEST(ReportCounting, NoMatedOrNoNonMatedIsWarnedOf) {
  const TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/1 t/a1 OK\na/2 t/a1 OK 0.500000\n", "warning: no non-mated comparison"},
      {"a/1 t/a1 OK\nb/1 t/a1 OK 0.500000\n", "warning: no mated comparison"},
      {"a/1 t/a1 OK\na/2 t/a1 OK 0.500000\nb/1 t/a1 OK 0.100000\n", ""},
  };
  for (const auto& [log, warning] : cases) {
    write_text(dir.file("run.log"), log);
    const RunResult result = run_eval({"report", dir.file("run.log")});
    EXPECT_EQ(result.exit_code, 0);
    if (warning.empty()) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_NE(result.errors.find("qor4_eval: " + warning), std::string::npos) << result.errors;
      EXPECT_NE(result.errors.find("there is no EER"), std::string::npos);
    }
  }
}

// A probe and template in more than one matching line: each line is counted, and the report
// says so, the same whether the log is read in ranges on threads or in order from a pipe. Names
// are compared as bytes: another spelling of a path is another name.
TEST(ReportCounting, RepeatedProbeAndTemplateAreWarnedOf) {
  const std::string enrolled = "a/1 t/a1 OK\na/2 t/a2 OK\nb/1 t/b1 OK\n";
  struct Case {
    const char* name;
    std::string log;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"none repeated",
       enrolled + "a/1 t/a2 OK 0.500000\nb/1 t/a1 OK 0.100000\na/2 t/a1 OK 0.500000\n", ""},
      {"other spellings of a path are other names",
       enrolled + "b/1 t/a1 OK 0.100000\n./b/1 t/a1 OK 0.100000\nb/1 t//a1 OK 0.100000\nb/1 ./t/a1 "
                  "OK 0.100000\n",
       ""},
      {"one pair, its second line far on",
       enrolled + "b/1 t/a1 OK 0.100000\na/1 t/a2 OK 0.500000\nb/1 t/a2 OK 0.200000\nb/1 t/a1 OK "
                  "0.300000\n",
       "1 probe and template pair appears in more than one matching line (one: b/1 against t/a1)"},
      {"three lines of one pair and two of another: the one of the earliest enrolled probe named",
       enrolled +
           "b/1 t/a1 OK 0.100000\nb/1 t/a1 FAIL\na/2 t/b1 OK 0.100000\nb/1 t/a1 OK 0.300000\n" +
           "a/2 t/b1 OK 0.200000\n",
       "2 probe and template pairs appear in more than one matching line (one: a/2 against t/b1)"},
      {"a template enrolled again keeps its name; lines before and after an enrolment",
       enrolled + "b/1 t/a1 OK 0.100000\nb/1 t/a1 OK 0.200000\nb/2 t/a1 OK\n" +
           "b/1 t/a1 OK 0.900000\na/1 t/a2 OK 0.500000\na/1 t/a2 OK 0.600000\n",
       "2 probe and template pairs appear in more than one matching line (one: a/1 against t/a2)"},
      {"names never enrolled, and a probe enrolled between its two lines",
       enrolled +
           "x/1 t/none OK 0.100000\nc/1 t/a1 OK 0.200000\nc/1 t/c1 OK\nc/1 t/a1 OK 0.300000\n" +
           "x/1 t/none OK 0.400000\n",
       "2 probe and template pairs appear in more than one matching line (one: c/1 against t/a1)"},
      {"a control byte in a name, escaped",
       enrolled + "\x01z t/a1 OK 0.100000\n\x01z t/a1 OK 0.200000\n",
       "1 probe and template pair appears in more than one matching line (one: \\x01z against "
       "t/a1)"},
  };
  for (const Case& c : cases) {
    std::string first_errors;
    for (const bool pipe : {false, true}) {
      TempDir dir;
      const ReportRun run = report(dir, c.log, pipe);
      ASSERT_EQ(run.result.exit_code, 0) << c.name << run.result.errors;
      const std::string& errors = run.result.errors;
      if (c.warning.empty()) {
        EXPECT_EQ(errors.find("more than one matching line"), std::string::npos)
            << c.name << errors;
      } else {
        EXPECT_NE(errors.find("qor4_eval: warning: " + c.warning + "; each line is counted"),
                  std::string::npos)
            << c.name << errors;
      }
      if (pipe) {
        EXPECT_EQ(errors, first_errors) << c.name;
      }
      first_errors = errors;
    }
  }
}

TEST(ReportRefusals, LinesOfNeitherKindNamedByFileAndLine) {
  for (const RefusalCase& c : kRefusals) {
    for (const bool pipe : {false, true}) {
      TempDir dir;
      const ReportRun run = report(dir, c.log, pipe);
      EXPECT_EQ(run.result.exit_code, 2) << c.name;
      const std::string where = dir.file(pipe ? "pipe:" : "run.log:");
      EXPECT_NE(run.result.errors.find("qor4_eval: " + where + c.message), std::string::npos)
          << c.name << ": " << run.result.errors;
    }
  }
}

TEST(ReportRefusals, ABigLogWithALateEnrolmentTellsOfItsBadLineOnce) {
  // Over 1 MiB, read in pieces: an enrolment among the matching lines sends the report to its two
  // passes, and the bad line at the end is found in both.
  std::string log = "a/1 t/a1 OK\nb/1 t/b1 OK\n";
  for (int line = 0; line < 60000; ++line) {
    std::array<char, 64> text{};
    static_cast<void>(
        std::snprintf(text.data(), text.size(), "a/%d t/a1 OK 0.%06d\n", line % 7 + 2, line));
    log += text.data();
    if (line == 100) {
      log += "c/1 t/c1 OK\n";
    }
  }
  log += "garbage line\n";
  TempDir dir;
  const ReportRun run = report(dir, log, false);
  EXPECT_EQ(run.result.exit_code, 2);
  const std::string message = "qor4_eval: " + dir.file("run.log") + ":60004: neither";
  const std::size_t first = run.result.errors.find(message);
  EXPECT_NE(first, std::string::npos) << run.result.errors;
  EXPECT_EQ(run.result.errors.find("qor4_eval:", first + 1), std::string::npos)
      << run.result.errors;
}

TEST(ReportRefusals, AFileWhoseSizeReadsZeroIsReadToItsEnd) {
  // procfs gives its files the size 0: /proc/version is read whole, and refused at its first
  // line as the same bytes are through a pipe, not counted as an empty log.
  const std::string bytes = read_text("/proc/version");
  ASSERT_FALSE(bytes.empty());
  struct stat status {};
  ASSERT_EQ(::stat("/proc/version", &status), 0);
  ASSERT_EQ(status.st_size, 0);
  const RunResult result = run_eval({"report", "/proc/version"});
  EXPECT_EQ(result.exit_code, 2) << result.output;
  EXPECT_EQ(result.errors.rfind("qor4_eval: /proc/version:1: ", 0), 0U) << result.errors;
  TempDir dir;
  const ReportRun piped = report(dir, bytes, true);
  EXPECT_EQ(piped.result.exit_code, 2);
  const std::string& message = piped.result.errors;
  EXPECT_EQ(result.errors.substr(result.errors.find(":1: ")), message.substr(message.find(":1: ")));
}

TEST(ReportRefusals, UsageAndUnreadableFiles) {
  TempDir dir;
  write_text(dir.file("log"), "a/1 t/a1 OK\n");
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"report"}, 1, "no log given"},
      {{"report", "--frobnicate", "x", dir.file("log")}, 1, "unknown option --frobnicate"},
      {{"report", "--subject", "a", "--labels", "l", dir.file("log")}, 1, "exclude each other"},
      {{"report", "--manifest", "m", dir.file("log")}, 1, "go together"},
      {{"report", "--subject", "(", dir.file("log")}, 1, ""},
      {{"report", "--threads", "0", dir.file("log")}, 1, "--threads"},
      {{"report", dir.file("missing")}, 2, "cannot read"},
      {{"report", "--labels", dir.file("missing"), dir.file("log")}, 2, ""},
      {{"report", "--manifest", dir.file("missing"), "--statuses", dir.file("log"),
        dir.file("log")},
       2,
       ""},
      {{"frobnicate"}, 1, "unknown command"},
      {{}, 1, "usage"},
  };
  for (const Case& c : cases) {
    const RunResult result = run_eval(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << (c.arguments.empty() ? "" : c.arguments.back());
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
}

TEST(ReportFiles, JsonHoldsTheSummaryKeys) {
  TempDir dir;
  const ReportRun run = report(dir, kCountCases[0].log, false);
  ASSERT_EQ(run.result.exit_code, 0);
  for (
      const char* key :
      {R"("mated": 2)", R"("non_mated": 1)", R"("self_excluded": 0)", R"("unattributed": 0)",
       R"("no_score": 0)", R"("eer": {"low": )", R"("high": )", R"("value": )",
       R"("t1": "0.500000")", R"("t2": "0.700000")", R"("fnmr_at_fmr": [)",
       R"({"fmr": 1e-1, "threshold": "0.700000", "fnmr": 0.5, "false_non_matches": 1, "false_matches": 0, "supported": false, "fmr_ci": [0, 0.97499999999999998], "fnmr_ci": [)",
       R"("fmr_upper": 0.94999999999999996, "fmr_demonstrated": false})", R"("t1_fmr_ci": [)",
       R"("t2_fnmr_ci": [)", R"("confidence": 0.94999999999999996)",
       R"("auc": {"value": 0.75, "exact": "3/4"})", R"("fmr": 1e-6)",
       R"("histogram": {"bin_width": 0.01)"}) {
    EXPECT_NE(run.json.find(key), std::string::npos) << key << "\n" << run.json;
  }
  // The summary gives every rate with its counts, the EER's two thresholds too.
  EXPECT_NE(run.result.output.find("\nEER                             0.25 in [0, 0.5], "
                                   "t1 0.500000 (FNMR 0/2, FMR 1/1), "
                                   "t2 0.700000 (FNMR 1/2, FMR 0/1)\n"),
            std::string::npos)
      << run.result.output;
  EXPECT_NE(run.result.output.find("\nFNMR at FMR <= 1e-1             0.5 (1/2) at threshold "
                                   "0.700000, false matches 0/1, not supported\n"),
            std::string::npos);
  TempDir none;
  const ReportRun no_pairs = report(none, "a/1 t/a1 OK\n", false);
  EXPECT_NE(no_pairs.json.find(R"("eer": null)"), std::string::npos);
  EXPECT_NE(no_pairs.json.find(R"("threshold": null, "fnmr": null)"), std::string::npos);
}

// A manifest of a batch run and the statuses it printed, written with the log its runs left.
struct Batch {
  std::string manifest;
  std::string statuses;
  std::string log;
};

TEST(ReportManifest, GeneralizedRatesCountEveryAttempt) {
  TempDir dir;
  const std::string log = dir.file("run log");  // a space in the log's own name too
  const auto line = [&log](const char* verb, const char* image, const char* templ) {
    return std::string(verb) + "\t" + image + "\t" + templ + "\tcfg\t" + log + "\n";
  };
  Batch batch;
  batch.manifest = line("enroll", "al ice/1.tif", "t/al ice 1") +  // 1
                   line("enroll", "al ice/2.tif", "t/al ice 2") +  // 2
                   line("enroll", "bob/1.tif", "t/bob 1") +        // 3
                   line("enroll", "bob/2.tif", "t/bob 2") +        // 4
                   line("enroll", "carl/1.tif", "t/carl 1") +      // 5
                   line("match", "al ice/1.tif", "t/al ice 2") +   // 6
                   line("match", "al ice/2.tif", "t/al ice 1") +   // 7
                   line("match", "bob/1.tif", "t/al ice 1") +      // 8
                   line("match", "bob/2.tif", "t/bob 1") +         // 9
                   line("match", "al ice/1.tif", "t/bob 2") +      // 10
                   line("match", "carl/1.tif", "t/bob 1") +        // 11
                   line("match", "carl/1.tif", "t/al ice 1") +     // 12
                   line("match", "al ice/1.tif", "t/al ice 2");    // 13
  // 2 wrote no template (status 6); 4 is FAIL; 5 wrote its template, then no line (3);
  // 7 was run twice after a resume, its last status 0; 9 failed (5, no template file); 12 never
  // ran; 13 failed (5) against the template whose enrolment (2) failed.
  batch.statuses =
      "1\t0\n2\t6\n3\t0\n4\t0\n5\t3\n6\t0\n7\t4\n8\t0\n7\t0\n9\t5\n10\t0\n11\t0\n13\t5\n";
  batch.log =
      "al ice/1.tif t/al ice 1 OK\nbob/1.tif t/bob 1 OK\nbob/2.tif t/bob 2 FAIL\n"
      "al ice/1.tif t/al ice 2 OK 0.900000\nal ice/2.tif t/al ice 1 OK 0.800000\n"
      "bob/1.tif t/al ice 1 OK 0.300000\nal ice/1.tif t/bob 2 OK 0.200000\n"
      "carl/1.tif t/bob 1 OK 0.100000\n";
  write_text(dir.file("manifest"), batch.manifest);
  write_text(dir.file("statuses"), batch.statuses);
  write_text(log, batch.log);
  const RunResult result = report_with_manifest(dir, {log}, {"--json", dir.file("json")});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string json = read_text(dir.file("json"));
  // 6 matches "t/al ice 2", which status 6 never wrote: the line is there, the template is the
  // one of an enrolment that failed, so it is unattributed; 10 matches bob's FAIL template.
  EXPECT_EQ(json_number(json, "mated"), 1) << json;      // 7
  EXPECT_EQ(json_number(json, "non_mated"), 2) << json;  // 8, 11
  EXPECT_EQ(json_number(json, "unattributed"), 2) << json;
  const std::string generalized = json.substr(json.find("\"generalized\""));
  EXPECT_EQ(json_number(generalized, "enrolments"), 5);
  EXPECT_EQ(json_number(generalized, "enrolments_not_run"), 0);
  EXPECT_EQ(json_number(generalized, "failed_to_enrol"), 2);
  EXPECT_NE(generalized.find("\"outcome FAIL\": 1"), std::string::npos) << generalized;
  EXPECT_NE(generalized.find("\"status 6: image refused by the reader\": 1"), std::string::npos);
  EXPECT_EQ(json_number(generalized, "matchings"), 8);
  EXPECT_EQ(json_number(generalized, "matchings_not_run"), 1);
  EXPECT_EQ(json_number(generalized, "matchings_without_line"), 2);
  EXPECT_NE(generalized.find("\"status 5: template file not readable\": 2"), std::string::npos);
  // 9 (bob against bob) and 13 (al ice against the template al ice/2.tif was to give), both
  // without a line, are mated attempts rejected at every threshold.
  EXPECT_EQ(json_number(generalized, "mated_without_score"), 2);
  EXPECT_EQ(json_number(generalized, "mated"), 3);
  EXPECT_EQ(json_number(generalized, "non_mated"), 2);
  // Without the manifest the same log cannot be read: its paths hold spaces.
  const RunResult plain = run_eval({"report", log});
  EXPECT_EQ(plain.exit_code, 2);
  EXPECT_NE(plain.errors.find(log + ":1: the fields cannot be told apart"), std::string::npos)
      << plain.errors;
}

TEST(ReportManifest, AnEnrolmentThatEndedWithoutItsLineHasAnUnknownOutcome) {
  // Line 2 ended 3: its log line is missing, and with it whether it was OK (and wrote t/x over
  // a's template) or FAIL (and left a's). The matchings against t/x, with a line (4) or without
  // (5), are then unattributed, and line 2 is left out of the failure-to-enrol rate.
  TempDir dir;
  const std::string log = dir.file("log");
  const auto line = [&log](const char* verb, const char* image, const char* templ) {
    return std::string(verb) + "\t" + image + "\t" + templ + "\tcfg\t" + log + "\n";
  };
  write_text(dir.file("manifest"), line("enroll", "a/1", "t/x") +       // 1
                                       line("enroll", "b/1", "t/x") +   // 2: status 3
                                       line("enroll", "b/2", "t/b2") +  // 3
                                       line("match", "a/2", "t/x") +    // 4
                                       line("match", "a/3", "t/x") +    // 5: status 5
                                       line("match", "b/1", "t/b2") +   // 6
                                       line("match", "a/2", "t/b2") +   // 7
                                       line("enroll", "c/1", "t/x") +   // 8: status 8
                                       line("enroll", "a/4", "t/x") +   // 9: FAIL
                                       line("match", "a/2", "t/x"));    // 10
  write_text(dir.file("statuses"), "1\t0\n2\t3\n3\t0\n4\t0\n5\t5\n6\t0\n7\t0\n8\t8\n9\t0\n10\t0\n");
  write_text(log,
             "a/1 t/x OK\nb/2 t/b2 OK\na/2 t/x OK 0.900000\nb/1 t/b2 OK 0.800000\n"
             "a/2 t/b2 OK 0.100000\na/4 t/x FAIL\na/2 t/x OK 0.700000\n");
  const RunResult result = report_with_manifest(dir, {log}, {"--json", dir.file("json")});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find("\nfailure to enrol                0.333333 (1/3), 95 % interval "
                               "[0.00840376, 0.905701]\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\nenrolment outcome unknown       2\n"), std::string::npos);
  EXPECT_NE(result.output.find("\nunattributed outcome unknown    3\n"), std::string::npos);
  const std::string json = read_text(dir.file("json"));
  EXPECT_EQ(json_number(json, "mated"), 1) << json;         // 6
  EXPECT_EQ(json_number(json, "non_mated"), 1) << json;     // 7
  EXPECT_EQ(json_number(json, "unattributed"), 2) << json;  // 4, and 10 after a FAIL kept 8's
  const std::string generalized = json.substr(json.find("\"generalized\""));
  EXPECT_EQ(json_number(generalized, "failed_to_enrol"), 1);
  EXPECT_EQ(json_number(generalized, "enrolments_outcome_unknown"), 2);
  EXPECT_EQ(json_number(generalized, "unattributed_outcome_unknown"), 3);  // 4, 5, 10
  EXPECT_EQ(json_number(generalized, "mated_without_score"), 0);
  EXPECT_EQ(json_number(generalized, "non_mated_without_score"), 0);
  EXPECT_EQ(json_number(generalized, "mated"), 1);
  EXPECT_EQ(json_number(generalized, "non_mated"), 1);
}

// With the manifest, each line of the log is a run of it: a pair planned twice is not warned of.
TEST(ReportManifest, APairPlannedTwiceIsNotWarnedOf) {
  TempDir dir;
  const std::string log = dir.file("log");
  const std::string match = "match\ta/2\tt/a1\tcfg\t" + log + "\n";
  write_text(dir.file("manifest"), "enroll\ta/1\tt/a1\tcfg\t" + log + "\n" + match + match);
  write_text(dir.file("statuses"), "1\t0\n2\t0\n3\t0\n");
  const std::string lines = "a/1 t/a1 OK\na/2 t/a1 OK 0.500000\na/2 t/a1 OK 0.600000\n";
  write_text(log, lines);
  const RunResult result = report_with_manifest(dir, {log});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find("\nmated                           2\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.errors.find("more than one matching line"), std::string::npos) << result.errors;
  // The same log without the manifest is warned of.
  const RunResult bare = run_eval({"report", log});
  EXPECT_NE(bare.errors.find("1 probe and template pair appears"), std::string::npos)
      << bare.errors;
}

TEST(ReportManifest, ALogWithOtherLinesIsRefused) {
  TempDir dir;
  const std::string log = dir.file("log");
  write_text(dir.file("manifest"),
             "enroll\ta/1\tt/a1\tcfg\t" + log + "\nmatch\ta/2\tt/a1\tcfg\t" + log + "\n");
  write_text(dir.file("statuses"), "1\t0\n2\t0\n");
  struct Case {
    const char* log;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a/1 t/a1 OK\n", "ends before the line of manifest line 2"},
      {"a/1 t/a1 OK\na/2 t/a2 OK 0.500000\n", ":2: not the line of manifest line 2"},
      {"a/1 t/a1 OK\na/2 t/a1 OK 0.500000\na/2 t/a1 OK 0.500000\n",
       ":3: a line of no run of the manifest"},
  };
  for (const Case& c : cases) {
    write_text(log, c.log);
    const RunResult result = report_with_manifest(dir, {log});
    EXPECT_EQ(result.exit_code, 2) << c.log;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
  // The manifest's log is not among the logs given.
  write_text(log, "a/1 t/a1 OK\na/2 t/a1 OK 0.500000\n");
  write_text(dir.file("other"), "a/1 t/a1 OK\n");
  test::Launch other_launch;
  other_launch.capture_errors = true;
  const RunResult other = test::run_program(kProgram,
                                            {"report", "--manifest", dir.file("manifest"),
                                             "--statuses", dir.file("statuses"), dir.file("other")},
                                            other_launch);
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.errors.find("is not a log the manifest's runs append to"), std::string::npos)
      << other.errors;
  // The manifest appends to two logs; one is not given.
  write_text(dir.file("two"), "enroll\ta/1\tt/a1\tcfg\t" + log + "\nmatch\ta/2\tt/a1\tcfg\t" +
                                  dir.file("second") + "\n");
  const RunResult missing = test::run_program(
      kProgram, {"report", "--manifest", dir.file("two"), "--statuses", dir.file("statuses"), log},
      other_launch);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.errors.find("manifest line 2 appended to " + dir.file("second") +
                                ", which is none of the logs given"),
            std::string::npos)
      << missing.errors;
  write_text(dir.file("statuses"), "1\t0\nx\t0\n");
  const RunResult bad = report_with_manifest(dir, {log});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.errors.find("statuses:2: not a LINE<TAB>STATUS line"), std::string::npos);
}

// The manifest's first line gives the subject rule plan was run with; a log that begins with an
// earlier batch's lines and a statuses file of another manifest are refused as such.
TEST(ReportManifest, ThePlannedRuleAnEarlierBatchAndAnotherManifestsStatuses) {
  TempDir dir;
  const std::string log = dir.file("log");
  // By the folder rule all three images are of subject x; by the planned rule a, a and b.
  write_text(dir.file("manifest"),
             "# qor4_eval plan --images x --templates t --config cfg --log log --subject "
             "'^x/([ab])'\n"
             "enroll\tx/a1\tt/a1\tcfg\t" +
                 log + "\nenroll\tx/b1\tt/b1\tcfg\t" + log + "\nmatch\tx/a2\tt/a1\tcfg\t" + log +
                 "\nmatch\tx/a2\tt/b1\tcfg\t" + log + "\n");
  write_text(dir.file("statuses"), "2\t0\n3\t0\n4\t0\n5\t0\n");
  const std::string lines =
      "x/a1 t/a1 OK\nx/b1 t/b1 OK\nx/a2 t/a1 OK 0.900000\nx/a2 t/b1 OK 0.200000\n";
  write_text(log, lines);
  const auto run_report = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--json", dir.file("r.json")});
    return report_with_manifest(dir, {log}, extra);
  };
  const RunResult planned = run_report({});
  ASSERT_EQ(planned.exit_code, 0) << planned.errors;
  const std::string json = read_text(dir.file("r.json"));
  EXPECT_EQ(json_number(json, "mated"), 1) << json;
  EXPECT_EQ(json_number(json, "non_mated"), 1) << json;
  EXPECT_NE(json.find(R"x("subject_rule": "--subject ^x/([ab])")x"), std::string::npos) << json;
  EXPECT_EQ(run_report({"--subject", "^x/([ab])"}).exit_code, 0);
  const RunResult other = run_report({"--subject", "^(x)/"});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.errors.find("was planned with --subject ^x/([ab]), this report gives "
                              "--subject ^(x)/"),
            std::string::npos)
      << other.errors;

  write_text(log, "x/old t/old OK\nx/old2 t/old OK 0.100000\n" + lines);
  const RunResult earlier = run_report({});
  EXPECT_EQ(earlier.exit_code, 2);
  EXPECT_NE(earlier.errors.find(log + " holds 2 lines before the first of this manifest's runs: "
                                      "it was written by an earlier batch"),
            std::string::npos)
      << earlier.errors;

  write_text(log, lines);
  write_text(dir.file("statuses"), "1\t0\n2\t0\n3\t0\n4\t0\n");  // numbered without the first line
  const RunResult another = run_report({});
  EXPECT_EQ(another.exit_code, 2);
  EXPECT_NE(another.errors.find("a status for line 1, an empty line or a comment of the manifest "
                                "(the batch gives it none): the statuses of another manifest"),
            std::string::npos)
      << another.errors;
}

TEST(ReportManifest, AStatusForALineTheManifestDoesNotRunIsRefusedByItsLine) {
  // Three manifest lines, the second a comment: a status for it, or for a line past the end
  // (however far: the report holds a slot per manifest line only), is not this manifest's.
  TempDir dir;
  const std::string log = dir.file("log");
  write_text(log, "a/1 t/a1 OK\na/2 t/a1 OK 0.500000\n");
  write_text(dir.file("manifest"), "enroll\ta/1\tt/a1\tcfg\t" + log +
                                       "\n# the matchings\nmatch\ta/2\tt/a1\tcfg\t" + log + "\n");
  struct Case {
    const char* statuses;
    const char* message;  // after "statuses:"
  };
  const std::vector<Case> cases = {
      {"1\t0\n3\t0\n5\t0\n", "3: a status for line 5, past the manifest's end (it has 3 lines)"},
      {"1\t0\n999999999\t0\n3\t0\n", "2: a status for line 999999999, past the manifest's end"},
      {"1099511627776\t0\n", "1: a status for line 1099511627776, past the manifest's end"},
      {"18446744073709551615\t0\n", "1: a status for line 18446744073709551615, past"},
      {"1\t0\n2\t0\n3\t0\n", "2: a status for line 2, an empty line or a comment"},
      {"1\t0\n3\t0\n0\t0\n", "3: not a LINE<TAB>STATUS line"},
  };
  for (const Case& c : cases) {
    write_text(dir.file("statuses"), c.statuses);
    const RunResult result = report_with_manifest(dir, {log});
    EXPECT_EQ(result.exit_code, 2) << c.statuses;
    EXPECT_NE(result.errors.find("statuses:" + std::string(c.message)), std::string::npos)
        << c.statuses << result.errors;
  }
}

TEST(ReportManifest, AManifestLineOfNeitherKindIsRefusedByItsNumber) {
  TempDir dir;
  const std::string log = dir.file("log");
  write_text(log, "a/1 t/a1 OK\na/2 t/a1 OK 0.500000\n");
  const std::string enrol = "enroll\ta/1\tt/a1\tcfg\t" + log + "\n";
  const std::string match = "match\ta/2\tt/a1\tcfg\t" + log + "\n";
  const auto run_report = [&](const std::string& between, const std::string& statuses) {
    write_text(dir.file("manifest"), enrol + between + match);
    write_text(dir.file("statuses"), statuses);
    return report_with_manifest(dir, {log});
  };
  // What qor4_batch gives status 1 and runs nothing for: four fields, an unknown verb.
  for (const std::string& bad :
       {std::string("match\ta/2\tt/a1\tcfg\n"), "compare\ta/2\tt/a1\tcfg\t" + log + "\n"}) {
    const RunResult result = run_report(bad, "1\t0\n2\t1\n3\t0\n");
    EXPECT_EQ(result.exit_code, 2) << bad;
    EXPECT_NE(
        result.errors.find(dir.file("manifest") + ":2: neither an enrolment nor a matching line"),
        std::string::npos)
        << bad << result.errors;
  }
  // What it passes over, printing no status, keeping the other lines' numbers: a comment and an
  // empty line. The matching (line 3) is counted as a mated comparison.
  for (const std::string& passed_over : {std::string("# the runs\n"), std::string("\n")}) {
    const RunResult result = run_report(passed_over, "1\t0\n3\t0\n");
    EXPECT_EQ(result.exit_code, 0) << passed_over << result.errors;
    EXPECT_NE(result.output.find("\nmated                           1\n"), std::string::npos)
        << result.output;
  }
}

// A plotting script that fails as the real one does when matplotlib is missing.
std::string failing_plotter(const TempDir& dir) {
  std::string script = dir.file("plot.py");
  write_text(script,
             "import sys\nsys.stderr.write('matplotlib is not installed\\n')\nsys.exit(3)\n");
  return script;
}

TEST(ReportFiles, AnOutputThatIsAnInputOrAnotherOutputIsRefusedWithNothingWritten) {
  // Run from the folder, so that one file has several names: log, ./log, a hard link, a
  // symbolic link, sub/../log.
  TempDir dir;
  const std::string log_text = "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n";
  const std::string manifest_text =
      "enroll\ta/1\tt/a1\tcfg\tlog\nmatch\ta/2\tt/a1\tcfg\tlog\nmatch\tb/1\tt/a1\tcfg\tlog\n";
  const std::string det_text = kDetHeader + "0.100000\t1\t1\t0\t1\n0.900000\t0\t1\t0\t1\n";
  write_text(dir.file("log"), log_text);
  write_text(dir.file("manifest"), manifest_text);
  write_text(dir.file("statuses"), "1\t0\n2\t0\n3\t0\n");
  write_text(dir.file("labels"), "a/1\ta\na/2\ta\nb/1\tb\n");
  write_text(dir.file("det.tsv"), det_text);
  ASSERT_EQ(::link(dir.file("log").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("manifest", dir.file("soft").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  const std::vector<std::string> manifest = {"--manifest", "manifest", "--statuses", "statuses"};
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const auto report_on = [](std::vector<std::string> options, const std::string& log = "log") {
    options.insert(options.begin(), "report");
    options.push_back(log);
    return options;
  };
  std::vector<std::string> with_manifest = manifest;
  with_manifest.insert(with_manifest.end(), {"--det", "soft"});
  std::vector<std::string> statuses_out = manifest;
  statuses_out.insert(statuses_out.end(), {"--html", "sub/../statuses"});
  const std::vector<Case> cases = {
      {report_on({"--json", "log"}), "--json log is the log log"},
      {report_on({"--det", "./log"}), "--det ./log is the log log"},
      {report_on({"--html", "hard"}), "--html hard is the log log"},
      {report_on({"--json", "sub/../log"}, "hard"), "--json sub/../log is the log hard"},
      {report_on(with_manifest), "--det soft is the manifest manifest"},
      {report_on(statuses_out), "--html sub/../statuses is the statuses file statuses"},
      {report_on({"--labels", "labels", "--json", "./labels"}), "is the labels file labels"},
      {report_on({"--det", "new.tsv", "--json", "./new.tsv"}),
       "--det new.tsv and --json ./new.tsv are one file"},
      {report_on({"--det", "new.tsv", "--html", "sub/../new.tsv"}), "are one file"},
      {report_on({"--json", "det.tsv", "--html", "det.tsv"}),
       "--json det.tsv and --html det.tsv are one file"},
      {{"det", "--html", "det.tsv", "det.tsv"}, "--html det.tsv is the DET file det.tsv"},
  };
  for (const Case& c : cases) {
    test::Launch launch;
    launch.capture_errors = true;
    launch.directory = dir.path();
    launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
    const RunResult result = test::run_program(kProgram, c.arguments, launch);
    EXPECT_EQ(result.exit_code, 2) << c.message << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.message << result.errors;
    EXPECT_EQ(read_text(dir.file("log")), log_text) << c.message;
    EXPECT_EQ(read_text(dir.file("manifest")), manifest_text) << c.message;
    EXPECT_EQ(read_text(dir.file("statuses")), "1\t0\n2\t0\n3\t0\n") << c.message;
    EXPECT_EQ(read_text(dir.file("labels")), "a/1\ta\na/2\ta\nb/1\tb\n") << c.message;
    EXPECT_EQ(read_text(dir.file("det.tsv")), det_text) << c.message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.tsv"))) << c.message;
    EXPECT_TRUE(result.output.empty()) << c.message << result.output;
  }
  // Standard input is an input too, by what it is open on.
  const int input = ::open(dir.file("log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  test::Launch from_input;
  from_input.capture_errors = true;
  from_input.input_fd = input;
  const RunResult piped =
      test::run_program(kProgram, {"report", "--json", dir.file("hard"), "-"}, from_input);
  ::close(input);
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_NE(piped.errors.find("is the log standard input"), std::string::npos) << piped.errors;
  EXPECT_EQ(read_text(dir.file("log")), log_text);
  // Outputs apart from the inputs and from one another are written.
  test::Launch launch;
  launch.capture_errors = true;
  launch.directory = dir.path();
  const RunResult good = test::run_program(
      kProgram, {"report", "--det", "new.tsv", "--json", "sub/new.tsv", "log"}, launch);
  EXPECT_EQ(good.exit_code, 0) << good.errors;
  EXPECT_EQ(read_text(dir.file("new.tsv")), det_text);
}

TEST(ReportPage, HostileNamesAreEscapedAndAFailingPlotterIsSaidWhy) {
  TempDir dir;
  const std::string hostile = dir.file("<script>alert(\"x\") & 'q'.log");
  write_text(hostile, "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n");
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  const RunResult result =
      test::run_program(kProgram,
                        {"report", "--html", dir.file("page.html"), "--det", dir.file("det.tsv"),
                         "--label", "<b>label</b>", hostile},
                        launch);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;) &amp; &#39;q&#39;.log"),
            std::string::npos);
  EXPECT_NE(page.find("No picture of the DET curve: matplotlib is not installed"),
            std::string::npos);
  EXPECT_NE(page.find("No picture of the score distributions: matplotlib is not installed"),
            std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(read_text(dir.file("det.tsv")),
            kDetHeader + "0.100000\t1\t1\t0\t1\n0.900000\t0\t1\t0\t1\n");
  // The scratch folder beside the page is gone.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    entries += entry.path().filename().string().find(".plot-") != std::string::npos ? 1U : 0U;
  }
  EXPECT_EQ(entries, 0U);
}

TEST(ReportPage, ControlBytesOfNamesAreEscapedInEveryTextOutput) {
  // A log name holding LF and TAB cannot add rows to the summary, lines to a message, or
  // anything but its own escaped text to a page.
  TempDir dir;
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  const std::string forged = dir.file("x\nEER                             0\tforged\r.log");
  write_text(forged, "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n");
  const RunResult result = test::run_program(
      kProgram, {"report", "--html", dir.file("page.html"), "--det", dir.file("det.tsv"), forged},
      launch);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string escaped = R"(x\x0aEER                             0\x09forged\r.log)";
  EXPECT_NE(result.output.find(escaped + "\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("\nEER                             0\t"), std::string::npos);
  EXPECT_EQ(result.output.find('\t'), std::string::npos);
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_NE(page.find("<td>" + dir.file(escaped) + "</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find("forged\r"), std::string::npos);
  // A message naming such a file is one line.
  write_text(forged, "a/1 t/a1 OK\nnot a line\n");
  const RunResult refused = test::run_program(kProgram, {"report", forged}, launch);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.errors, "qor4_eval: " + dir.file(escaped) +
                                ":2: neither an enrolment line nor a matching line\n");
  // The DET page's labels and file names too.
  write_text(dir.file("det.tsv"), kDetHeader + "0.900000\t0\t1\t0\t1\n");
  const RunResult det = test::run_program(
      kProgram, {"det", "--html", dir.file("det.html"), "--label", "a\nb", dir.file("det.tsv")},
      launch);
  ASSERT_EQ(det.exit_code, 0) << det.errors;
  EXPECT_NE(read_text(dir.file("det.html")).find("<tr><td>a\\x0ab</td>"), std::string::npos);
}

TEST(ReportPage, ReasonsStandUnderTheirCounts) {
  TempDir dir;
  const std::string log = dir.file("log");
  write_text(dir.file("manifest"),
             "enroll\ta/1\tt/a1\tcfg\t" + log + "\nmatch\ta/2\tt/a1\tcfg\t" + log + "\n");
  write_text(dir.file("statuses"), "1\t6\n2\t5\n");
  write_text(log, "");
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  const RunResult result =
      test::run_program(kProgram,
                        {"report", "--manifest", dir.file("manifest"), "--statuses",
                         dir.file("statuses"), "--html", dir.file("page.html"), log},
                        launch);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find("\n  status 6: image refused by the reader "), std::string::npos)
      << result.output;
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_NE(
      page.find("<tr><th>failure to enrol</th><td>1 (1/1), 95 % interval [0.025, 1]</td></tr>\n"
                "<tr><th class=\"reason\">status 6: image refused by the reader</th>"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><th class=\"reason\">status 5: template file not readable</th>"),
            std::string::npos);
}

// What an evaluator quotes comes first on the page with its exact binomial interval (the
// numbers below are scipy's beta.ppf): FNMR 1/4 at FMR <= 1e-2, failure to enrol 0/1.
TEST(ReportPage, TheHeadlineGivesEachRateItsInterval) {
  TempDir dir;
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  write_text(dir.file("run.log"),
             "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\na/3 t/a1 OK 0.900000\na/4 t/a1 OK 0.900000\n"
             "a/5 t/a1 OK 0.100000\nb/1 t/a1 OK 0.200000\n");
  const RunResult result = test::run_program(
      kProgram, {"report", "--html", dir.file("page.html"), dir.file("run.log")}, launch);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_NE(page.find("<tr><th>FNMR at FMR &lt;= 1e-2</th><td>0.25 (1/4) at threshold 0.900000"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("</td><td>95 % [0.00630946, 0.80588]</td></tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><th>failure to enrol</th><td>0 (0/1) of the logs&#39; enrolment "
                      "lines</td><td>95 % [0, 0.975]</td></tr>"),
            std::string::npos)
      << page;
}

TEST(ReportPage, ThePlotterGetsEveryNameAsOneArgument) {
  // A stand-in plotter that writes its arguments, one a line, as the "picture".
  TempDir dir;
  const std::string script = dir.file("plot.py");
  write_text(script, "import sys\nopen(sys.argv[2], 'w').write('\\n'.join(sys.argv[1:]))\n");
  write_text(dir.file("run.log"), "a/1 t/a1 OK\na/2 t/a1 OK 0.900000\n");
  write_text(dir.file("det.tsv"), kDetHeader + "0.900000\t0\t1\t0\t1\n");
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + script};
  const std::string label = "$(touch pwned) `touch pwned` ; rm -rf x";
  const RunResult result = test::run_program(
      kProgram, {"det", "--html", dir.file("page.html"), "--label", label, dir.file("det.tsv")},
      launch);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_NE(page.find("<img alt=\"DET curves\" src=\"data:image/svg+xml;base64,"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// With --bootstrap the DET picture gets the bootstrap's FNMR interval at each FMR target on its
// axis as a band (a stand-in plotter keeps its arguments beside itself).
TEST(ReportPage, TheBootstrapsIntervalsReachTheDetPlotAsBands) {
  TempDir dir;
  const std::string script = dir.file("plot.py");
  write_text(
      script,
      "import os, sys\n"
      "folder = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
      "open(os.path.join(folder, sys.argv[1] + '.args'), 'w').write('\\n'.join(sys.argv[1:]))\n"
      "open(sys.argv[2], 'w').write('<svg/>')\n");
  write_text(dir.file("run.log"),
             "a/1 t/a1 OK\nb/1 t/b1 OK\na/2 t/a1 OK 0.900000\nb/2 t/b1 OK 0.800000\n"
             "a/2 t/b1 OK 0.100000\nb/2 t/a1 OK 0.200000\n");
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + script};
  const auto det_arguments = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"report", "--html", dir.file("page.html")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(dir.file("run.log"));
    const RunResult result = test::run_program(kProgram, arguments, launch);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    if (!std::filesystem::exists(dir.file("det.args"))) {
      return std::string("no det call");
    }
    std::string text = read_text(dir.file("det.args"));
    std::filesystem::remove(dir.file("det.args"));
    return text;
  };
  EXPECT_EQ(det_arguments({}).find("--band"), std::string::npos);
  const std::string with_bootstrap = det_arguments({"--bootstrap", "40"});
  EXPECT_NE(with_bootstrap.find("\n--band\n0.1\n"), std::string::npos) << with_bootstrap;
}

TEST(ReportDet, DetFilesAreReadBackOrRefused) {
  TempDir dir;
  write_text(dir.file("good.tsv"), kDetHeader + "0.100000\t1\t1\t0\t1\n0.900000\t0\t1\t0\t1\n");
  write_text(dir.file("header.tsv"), "threshold\tfm\n0.1\t1\n");
  write_text(dir.file("row.tsv"), kDetHeader + "0.100000\t1\t1\t0\t1\n0.900000\t0\t2\t0\t1\n");
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  const RunResult good =
      test::run_program(kProgram,
                        {"det", "--html", dir.file("page.html"), dir.file("good.tsv"), "--label",
                         "two", dir.file("good.tsv")},
                        launch);
  ASSERT_EQ(good.exit_code, 0) << good.errors;
  const std::string page = read_text(dir.file("page.html"));
  EXPECT_NE(page.find("<td>two</td>"), std::string::npos);
  EXPECT_NE(page.find("No picture of the DET curves: matplotlib is not installed"),
            std::string::npos);
  const RunResult header =
      test::run_program(kProgram, {"det", "--html", dir.file("p"), dir.file("header.tsv")}, launch);
  EXPECT_EQ(header.exit_code, 2);
  EXPECT_NE(header.errors.find("header.tsv:1: not the header"), std::string::npos);
  const RunResult row =
      test::run_program(kProgram, {"det", "--html", dir.file("p"), dir.file("row.tsv")}, launch);
  EXPECT_EQ(row.exit_code, 2);
  EXPECT_NE(row.errors.find("row.tsv:3: not a row"), std::string::npos);
  EXPECT_EQ(test::run_program(kProgram, {"det", dir.file("good.tsv")}, launch).exit_code, 1);
}

TEST(ReportDet, RowsOutOfOrderOrWithAThresholdTwiceAreRefusedByLine) {
  // As `sort -r` leaves a DET file, and with a row repeated: the rates read off such rows are
  // wrong, so the file is refused with the first row out of place.
  const std::string good = "0.100000\t2\t2\t0\t2\n0.500000\t1\t2\t1\t2\n0.900000\t0\t2\t1\t2\n";
  struct Case {
    const char* name;
    std::string rows;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"reversed", "0.900000\t0\t2\t1\t2\n0.500000\t1\t2\t1\t2\n0.100000\t2\t2\t0\t2\n",
       "det.tsv:3: a threshold below the row before"},
      {"one row out of place", "0.100000\t2\t2\t0\t2\n0.900000\t0\t2\t1\t2\n0.500000\t1\t2\t1\t2\n",
       "det.tsv:4: a threshold below the row before"},
      {"a threshold twice", "0.100000\t2\t2\t0\t2\n0.500000\t1\t2\t1\t2\n0.500000\t1\t2\t1\t2\n",
       "det.tsv:4: the threshold of the row before again"},
      {"-0 after 0", "0.000000\t2\t2\t0\t2\n-0.000000\t2\t2\t0\t2\n",
       "det.tsv:3: the threshold of the row before again"},
      {"a big negative score after a small one",
       "-1.000000\t2\t2\t0\t2\n-3402823466385288598117041834845.000000\t2\t2\t0\t2\n",
       "det.tsv:3: a threshold below the row before"},
  };
  TempDir dir;
  test::Launch launch;
  launch.capture_errors = true;
  launch.environment = {"QOR4_PLOT_SCRIPT=" + failing_plotter(dir)};
  for (const Case& c : cases) {
    write_text(dir.file("det.tsv"), kDetHeader + c.rows);
    const RunResult result = test::run_program(
        kProgram, {"det", "--html", dir.file("p.html"), dir.file("det.tsv")}, launch);
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.name << ": " << result.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.html"))) << c.name;
  }
  write_text(dir.file("det.tsv"), kDetHeader + good);
  EXPECT_EQ(test::run_program(kProgram, {"det", "--html", dir.file("p.html"), dir.file("det.tsv")},
                              launch)
                .exit_code,
            0);
}

// Started with standard output or error closed (as some schedulers start jobs), qor4_eval writes
// none of its text into the files it writes, and ends 2 on a closed standard output only when it
// prints to it: report prints its summary there, det writes its page alone.
TEST(ClosedStreams, NoTextReachesAnOutputAndOnlyAPrintEndsTwo) {
  const TempDir dir;
  write_text(dir.file("run.log"), kCountCases[0].log);
  const auto run = [&](const std::vector<std::string>& arguments, std::vector<int> closed) {
    test::Launch launch;
    launch.capture_errors = true;
    launch.closed = std::move(closed);
    return test::run_program(kProgram, arguments, launch);
  };
  const std::vector<std::string> report_arguments = {
      "report", "--det", dir.file("det.tsv"), "--json", dir.file("open.json"), dir.file("run.log")};
  ASSERT_EQ(run(report_arguments, {}).exit_code, 0);
  const std::string json = read_text(dir.file("open.json"));
  ASSERT_EQ(run({"det", "--html", dir.file("open.html"), dir.file("det.tsv")}, {}).exit_code, 0);
  const std::string page = read_text(dir.file("open.html"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    int exit_code;
    std::string output;    // the file written, "" for none
    std::string expected;  // what it holds
  };
  const Case cases[] = {
      {"report, output closed",
       {"report", "--json", dir.file("out.json"), dir.file("run.log")},
       {1},
       2,
       "",
       ""},
      {"report, error and input closed",
       {"report", "--json", dir.file("out.json"), dir.file("run.log")},
       {0, 2},
       0,
       dir.file("out.json"),
       json},
      {"det, output closed",
       {"det", "--html", dir.file("out.html"), dir.file("det.tsv")},
       {1},
       0,
       dir.file("out.html"),
       page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out.json"));
    std::filesystem::remove(dir.file("out.html"));
    const RunResult result = run(c.arguments, c.closed);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    if (c.output.empty()) {
      EXPECT_NE(result.errors.find("cannot write standard output"), std::string::npos)
          << result.errors;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.json")));
    } else {
      EXPECT_EQ(without_run_record(read_text(c.output)), without_run_record(c.expected));
    }
  }
}

}  // namespace
}  // namespace qor4::eval
