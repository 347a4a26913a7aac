// qor4_batch against the programs themselves: random manifests over files in every role, run
// once as one process per line and once as a batch, in two copies of the same scene; every
// status and every file's final bytes must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch/chunk.h"
#include "tests/batch/batch_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::batch_program;
using test::build_scene;
using test::describe_tree;
using test::run_as_processes;
using test::run_program_in;
using test::RunResult;

// What the two ways of running one manifest left behind: the expected side comes from one process
// per line, the batch side from a single qor4_batch run.
struct Comparison {
  std::string expected_statuses;
  std::string batch_statuses;
  // Differs from 0 until the batch has run, so an unfilled result fails expect_same.
  int batch_exit = -1;
  std::string expected_tree;
  std::string batch_tree;
};

// Builds the scene twice (plus `prepare` in each), runs the manifest both ways and describes both.
template <typename Prepare>
Comparison compare_runs(const std::string& manifest, const std::vector<std::string>& options,
                        Prepare prepare) {
  // Each way of running gets a directory of its own, so neither can read or overwrite what the
  // other wrote.
  const test::TempDir processes;
  const test::TempDir batch;
  // `prepare` comes after the scene is built, so it can add to the scene or change it, and it does
  // the same in both copies.
  for (const fs::path& dir : {processes.path(), batch.path()}) {
    build_scene(dir);
    prepare(dir);
  }
  const test::TempDir manifests;  // outside the scenes, so that the trees hold the same files
  test::write_text(manifests.path() / "manifest", manifest);
  Comparison result;
  result.expected_statuses = run_as_processes(processes.path(), manifest);
  std::vector<std::string> arguments = options;
  // The manifest goes in by its path outside the scene, while the paths inside it are resolved
  // from the scene the batch runs in.
  arguments.push_back((manifests.path() / "manifest").string());
  const RunResult run = run_program_in(batch.path().string(), batch_program(), arguments);
  result.batch_statuses = run.output;
  result.batch_exit = run.exit_code;
  // The trees are described once both runs are over, so they show final contents and not the order
  // in which files were written.
  result.expected_tree = describe_tree(processes.path());
  result.batch_tree = describe_tree(batch.path());
  return result;
}

void expect_same(const Comparison& result) {
  EXPECT_EQ(result.batch_exit, test::expected_batch_exit(result.expected_statuses));
  EXPECT_EQ(result.batch_statuses, result.expected_statuses);
  EXPECT_EQ(result.batch_tree, result.expected_tree);
}

// Runs 24 generated manifests. The job count is 1 + seed % 4, so seeds 1, 2, 3 and 4 use 2, 3, 4
// and 1 jobs, and each count comes up six times.
TEST(BatchDifferential, RandomManifestsGiveTheStatusesAndFilesOfOneProcessPerLine) {
  const test::PathPool pool = test::scene_paths();
  for (unsigned seed = 1; seed <= 24; ++seed) {
    // The engine is seeded from the loop counter alone, so a seed named in a failure yields the
    // same random numbers when the test is run again.
    std::mt19937 random(seed);
    const std::string manifest = test::random_manifest(random, pool, 80);
    const std::string jobs = std::to_string(1 + seed % 4);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", --jobs " + jobs + ", manifest:\n" + manifest);
    expect_same(compare_runs(manifest, {"--jobs", jobs}, [](const fs::path&) {}));
    // The expectations do not end the test by themselves, so the loop asks after each manifest
    // whether one has failed.
    if (HasFailure()) {
      return;  // one failing manifest is enough to read
    }
  }
}

// The random manifests with the devices out of the path pool, and put back into one line in
// fourteen (one field each): a line that uses a device is one `check` may leave unforeseen, and the
// lines it may have written are unforeseen after it.
std::string manifest_with_some_devices(std::mt19937& random, int lines) {
  test::PathPool pool = test::scene_paths();
  const std::vector<std::string> devices = {"/dev/null", "/dev/zero", "/dev/full"};
  for (std::vector<std::string>* paths :
       {&pool.images, &pool.templates, &pool.configs, &pool.logs}) {
    std::erase_if(*paths, [](const std::string& path) { return path.starts_with("/dev/"); });
  }
  const std::string plain = test::random_manifest(random, pool, lines);
  std::string manifest;
  std::size_t start = 0;
  while (start < plain.size()) {
    std::size_t stop = plain.find('\n', start);
    stop = stop == std::string::npos ? plain.size() : stop;
    std::string line = plain.substr(start, stop - start);
    const auto tabs = std::count(line.begin(), line.end(), '\t');
    if (tabs == 4 && std::uniform_int_distribution<int>(0, 13)(random) == 0) {
      const int field = std::uniform_int_distribution<int>(1, 4)(random);
      std::size_t from = 0;
      for (int i = 0; i < field; ++i) {
        from = line.find('\t', from) + 1;
      }
      const std::size_t to = line.find('\t', from);
      line.replace(from, to == std::string::npos ? std::string::npos : to - from,
                   devices[std::uniform_int_distribution<std::size_t>(0, 2)(random)]);
    }
    manifest += line;
    if (stop < plain.size()) {
      manifest += '\n';
    }
    start = stop + 1;
  }
  return manifest;
}

// `qor4_batch check` on random manifests, then the batch on the same files: every line check
// gives a status ends with it, every line it leaves out ends 0, and it writes nothing.
TEST(BatchDifferential, CheckForeseesTheStatusOfEveryLine) {
  int unknown_lines = 0;
  int run_lines = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const std::string manifest = manifest_with_some_devices(random, 60);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", manifest:\n" + manifest);
    const test::TempDir scene;
    build_scene(scene.path());
    const test::TempDir manifests;
    test::write_text(manifests.path() / "manifest", manifest);
    const std::string m = (manifests.path() / "manifest").string();
    const std::string before = describe_tree(scene.path());
    // Odd seeds: the manifest as a file (read twice, for the images first); even: on a pipe.
    const RunResult checked =
        seed % 2 == 1 ? run_program_in(scene.path().string(), batch_program(), {"check", m})
                      : run_program_in(scene.path().string(), "/bin/sh",
                                       {"-c", R"(cat "$1" | "$0" check -)", batch_program(), m});
    EXPECT_EQ(describe_tree(scene.path()), before) << "check changed the files";
    const RunResult ran =
        run_program_in(scene.path().string(), batch_program(), {"--jobs", "3", m});
    int unknown = 0;
    EXPECT_EQ(test::check_disagreements(checked.output, ran.output, unknown), "")
        << "check:\n"
        << checked.output << "run:\n"
        << ran.output;
    const auto lines = static_cast<int>(std::count(ran.output.begin(), ran.output.end(), '\n'));
    // 5 when some line is given a status (not ?): a line check gives one does not end 0.
    const auto printed =
        static_cast<int>(std::count(checked.output.begin(), checked.output.end(), '\n'));
    EXPECT_EQ(checked.exit_code, printed > unknown ? 5 : 0) << checked.errors;
    unknown_lines += unknown;
    run_lines += lines;
    if (HasFailure()) {
      return;  // one failing manifest is enough to read
    }
  }
  std::printf("check left %d of %d lines unforeseen\n", unknown_lines, run_lines);
  EXPECT_GT(unknown_lines, 0) << "no line used a device";
  // Over all the manifests, not each one: the manifests differ between compilers (the order in
  // which a call's arguments draw their numbers is the compiler's), and one in which a device
  // lands in the lines that write the most used log leaves more of its lines unforeseen.
  EXPECT_LE(unknown_lines * 4, run_lines) << "more than a quarter of the lines unforeseen";
}

// Sequences the random manifests reach only by chance, each written out.
TEST(BatchDifferential, WritesThatLaterLinesReadAreSeen) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  // Several cases read a file, write it under another name (a symbolic link, a hard link, ./t_new
  // for t_new) and read it again. A result remembered by the spelling of its path would be stale
  // there, and the statuses or the logs would differ from those of separate processes.
  const Case cases[] = {
      {"a template enrolled, matched, enrolled again from another image and matched",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n"},
      {"a template written through a symbolic link and read by its own name",
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_symlink\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\td.tif\tt_symlink\tqor4.conf\tlog_main\n"
       "match\ta.tif\t./t_new\tqor4.conf\tlog_main\n"},
      {"a template read, written over through a hard link, read again",
       "match\tc.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\td.tif\tt_hard\tqor4.conf\tlog_main\n"
       "match\tc.tif\tt_good\tqor4.conf\tlog_main\n"},
      {"an image written over by an enrolment into it",
       "match\toverwritten.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\toverwritten.tif\tqor4.conf\tlog_main\n"
       "match\toverwritten.tif\tt_good\tqor4.conf\tlog_main\n"},
      {"an image through a hard link written over",
       "match\tb.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tb_hard.tif\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_main\n"},
      {"an image whose rows arrive as it is used as the log",
       "match\tgrows.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\tgrows.tif\n"
       "match\tgrows.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\tgrows.tif\tt_good\tqor4.conf\tgrows.tif\n"
       "match\tgrows.tif\tt_good\tqor4.conf\tgrows.tif\n"
       "enroll\tgrows.tif\tt_other\tqor4.conf\tlog_main\n"},
      {"a configuration and a template that exist only once a line created them",
       "enroll\ta.tif\tt_other\tt_new\tlog_main\n"
       "match\ta.tif\tt_new\tlog_second\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_second\n"
       "enroll\ta.tif\tt_other\tt_new\tlog_main\n"
       "match\ta.tif\tt_new\tlog_second\tlog_main\n"},
      {"the log read as a template while it grows",
       "match\ta.tif\tlog_main\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\ta.tif\tlog_main\tqor4.conf\tlog_main\n"},
      {"every failing status: 2, 3, 4, 5, 6, 7, 8",
       "enroll\ta.tif\tt_new\tmissing.conf\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\tfolder\n"
       "match\tmissing.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\ta.tif\tmissing\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_short\tqor4.conf\tlog_main\n"
       "match\tmm.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tcut.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tfolder\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\t/dev/full\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\tt_new\tqor4.conf\t/dev/full\n"
       "match\ta.tif\tt_new\tqor4.conf\t/dev/full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three jobs, so that lines depending on one another are run by a batch that may work on
    // several things at once. Each case starts from two fresh scenes, and a failing case does not
    // stop the ones after it.
    expect_same(compare_runs(c.manifest, {"--jobs", "3"}, [](const fs::path&) {}));
  }
}

// The templates the batch remembers (those it wrote or read, and those it found missing) and the
// log lines it gathers across template reads and writes, against later lines that change those
// files in another role or through another name. log_main does not exist before the first line
// that logs into it; log_symlink names it.
TEST(BatchDifferential, RememberedTemplatesFollowLaterLinesInEveryRole) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  const Case cases[] = {
      {"a missing template matched again and again, then created through a symbolic link",
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_symlink\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"},
      {"a failed enrolment's template matched, enrolled again with a FAIL, then with an OK",
       "enroll\tfail21.tif\tt_other\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_other\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_other\tqor4.conf\tlog_main\n"
       "enroll\tfail21.tif\tt_other\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_other\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tt_other\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_other\tqor4.conf\tlog_main\n"},
      {"a missing template created as a log through another name",
       "match\ta.tif\tlog_main\tqor4.conf\tlog_second\n"
       "match\ta.tif\tlog_main\tqor4.conf\tlog_second\n"
       "enroll\tb.tif\tt_new\tqor4.conf\tlog_symlink\n"
       "match\ta.tif\tlog_main\tqor4.conf\tlog_second\n"},
      {"a template just written, appended to as a log, matched, written over and cut again",
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_new\tqor4.conf\tt_new\n"
       "match\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"},
      {"a template written through a hard link of one just read",
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tt_hard\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_hard\tqor4.conf\tlog_main\n"},
      {"the log whose lines wait read as a template through other names",
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\tc.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\ta.tif\tlog_symlink\tqor4.conf\tlog_main\n"
       "match\tb.tif\t./log_main\tqor4.conf\tlog_main\n"},
      // A log's first line is written alone, the lines after it wait: the template written over
      // the log cuts it to 4 bytes, after the lines that wait and before those that follow.
      {"the log whose lines wait written as a template through other names, then read",
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_main\n"
       "match\tc.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tlog_symlink\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\t./log_main\tqor4.conf\tlog_main\n"
       "match\tc.tif\tlog_main\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_good\tqor4.conf\tlog_old\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_old\n"
       "enroll\ta.tif\tlog_hard\tqor4.conf\tlog_old\n"
       "match\tb.tif\tlog_old\tqor4.conf\tlog_old\n"
       "match\tc.tif\tt_good\tqor4.conf\tlog_old\n"
       "enroll\tc.tif\tlog_old\tqor4.conf\tlog_old\n"},
      // A template no line has named yet is opened before the lines that wait are written:
      // they go first only when it is their log, and an open that fails changes nothing.
      {"templates named for the first time while lines wait: the waiting log, others, none",
       "match\ta.tif\tt_good\tqor4.conf\tlog_old\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_old\n"
       "match\tc.tif\tt_good\tqor4.conf\tlog_old\n"
       "enroll\ta.tif\tfolder\tqor4.conf\tlog_old\n"
       "enroll\tb.tif\tmissing/t\tqor4.conf\tlog_old\n"
       "enroll\tc.tif\tt_long\tqor4.conf\tlog_old\n"
       "enroll\ta.tif\tt_new\tqor4.conf\tlog_old\n"
       "match\tb.tif\tt_good\tqor4.conf\tlog_old\n"
       "enroll\tc.tif\tlog_hard\tqor4.conf\tlog_old\n"
       "match\ta.tif\tlog_old\tqor4.conf\tlog_main\n"
       "match\tb.tif\tt_long\tqor4.conf\tlog_old\n"
       "enroll\tb.tif\toverwritten.tif\tqor4.conf\tlog_old\n"
       "match\toverwritten.tif\tt_new\tqor4.conf\tlog_old\n"},
      {"a template written and read while the lines of another log wait, that log then read",
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tb.tif\tt_new\tqor4.conf\tlog_second\n"
       "match\tc.tif\tt_new\tqor4.conf\tlog_second\n"
       "enroll\tc.tif\tt_other\tqor4.conf\tlog_second\n"
       "match\ta.tif\tlog_second\tqor4.conf\tlog_main\n"},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", --jobs " + jobs);
      expect_same(compare_runs(c.manifest, {"--jobs", jobs}, [](const fs::path&) {}));
    }
  }
}

// A manifest of many chunks, mostly matchings over few files, so that later chunks meet
// configurations, images and templates that earlier lines made known: 24 templates enrolled
// first, then matchings whose log and image stay those of the line before most of the time. One
// line in a hundred is an enrolment (of those templates, or of an image or a log) and one in a
// hundred any line of the random manifests, writing templates, images and logs over in between.
std::string mostly_matchings(std::mt19937& random, const test::PathPool& pool, int lines) {
  const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const auto chance = [&](int per_mille) {
    return std::uniform_int_distribution<int>(0, 999)(random) < per_mille;
  };
  // Most lines name files that open, in every spelling the scene has for them.
  const std::vector<std::string> images = {"a.tif", "./a.tif",         "b.tif",     "b_hard.tif",
                                           "c.tif", "overwritten.tif", "fail19.tif"};
  const std::vector<std::string> logs = {"log_main", "./log_main", "log_symlink",
                                         "log_old",  "log_hard",   "log_second"};
  std::vector<std::string> templates = {"t_good", "t_hard", "t_symlink", "./t_new"};
  std::string manifest;
  for (int i = 0; i < 24; ++i) {
    templates.push_back("t_" + std::to_string(i));
    manifest += "enroll\t" + images[static_cast<std::size_t>(i) % 4] + "\t" + templates.back() +
                "\tqor4.conf\tlog_main\n";
  }
  manifest += "match\td.tif\tt_good\tqor4.conf\tlog_main\n";  // no line writes it before the end
  const std::vector<std::string> overwritten = {"overwritten.tif", "log_main", "log_second"};
  std::string image = "a.tif";
  std::string log = "log_main";
  for (int i = 0; i < lines; ++i) {
    if (chance(10)) {
      manifest += test::random_manifest(random, pool, 1);
      if (manifest.back() != '\n') {
        manifest += '\n';
      }
      continue;
    }
    if (!chance(700)) {
      image = chance(900) ? pick(images) : pick(pool.images);
    }
    if (!chance(950)) {
      log = chance(900) ? pick(logs) : pick(pool.logs);
    }
    if (chance(10)) {
      const std::string& written = chance(800) ? pick(templates) : pick(overwritten);
      manifest += "enroll\t" + image + "\t" + written + "\tqor4.conf\t" + log + "\n";
      continue;
    }
    const std::string& stored = chance(950) ? pick(templates) : pick(pool.templates);
    manifest += "match\t" + image + "\t" + stored + "\t" +
                (chance(990) ? "qor4.conf" : pick(pool.configs)) + "\t" + log + "\n";
  }
  // Then, at a chunk's start, lines whose facts the chunk before knew, each after the line that
  // changes them: an image written over as a template, a template written again, a log that is
  // a template, the log switched and back, a template written through its hard link.
  // Their facts are learnt last, then a chunk of comments runs while the lines are made known.
  for (const char* stored : {"t_good", "t_0", "t_1", "t_2", "t_3"}) {
    manifest += std::string("match\td.tif\t") + stored + "\tqor4.conf\tlog_main\n";
  }
  const auto count = std::count(manifest.begin(), manifest.end(), '\n');
  const auto chunk = static_cast<std::ptrdiff_t>(batch::kChunkLines);
  for (std::ptrdiff_t i = count % chunk; i < 2 * chunk; ++i) {
    manifest += "# to the chunk's end, then a chunk\n";
  }
  manifest +=
      "match\ta.tif\tt_3\tqor4.conf\tlog_main\n"
      "enroll\ta.tif\td.tif\tqor4.conf\tlog_main\n"
      "match\td.tif\tt_0\tqor4.conf\tlog_main\n"
      "enroll\ta.tif\tt_1\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_1\tqor4.conf\tlog_main\n"
      "match\ta.tif\tt_2\tqor4.conf\tt_2\n"
      "match\tb.tif\tt_2\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_3\tqor4.conf\tlog_second\n"
      "match\tc.tif\tt_3\tqor4.conf\tlog_main\n"
      "enroll\tc.tif\tt_hard\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_good\tqor4.conf\tlog_main\n"
      "enroll\ta.tif\tt_hard\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_good\tqor4.conf\tlog_main\n";
  return manifest;
}

// The log lines of matchings whose facts earlier chunks made known are made ahead, on every
// thread, and taken in turn only while those facts hold and the log is the one whose lines are
// gathered. A batch with --journal runs every line through its own steps (it gathers nothing and
// makes nothing ahead; the tests above hold it to one process per line): over manifests of three
// chunks, the batch without one, at one, two and four threads, leaves the same statuses and
// files.
TEST(BatchDifferential, MatchingsMadeAheadGiveWhatTheirStepsGive) {
  const test::PathPool pool = test::scene_paths();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    const std::string manifest = mostly_matchings(random, pool, 20000);
    const test::TempDir journaled;
    build_scene(journaled.path());
    const test::TempDir manifests;
    test::write_text(manifests.path() / "manifest", manifest);
    const std::string manifest_path = (manifests.path() / "manifest").string();
    const std::string journal = (manifests.path() / "journal").string();
    const RunResult expected = run_program_in(journaled.path().string(), batch_program(),
                                              {"--journal", journal, manifest_path});
    const std::string expected_tree = describe_tree(journaled.path());
    ASSERT_NE(expected.output.find("\t0\n"), std::string::npos);
    for (const char* jobs : {"1", "2", "4"}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", --jobs " + jobs);
      const test::TempDir batch;
      build_scene(batch.path());
      const RunResult run =
          run_program_in(batch.path().string(), batch_program(), {"--jobs", jobs, manifest_path});
      EXPECT_EQ(run.exit_code, expected.exit_code);
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(describe_tree(batch.path()), expected_tree);
    }
  }
}

// An enrolment writes its template ahead, on the thread that measured its image, only when no
// line before it uses that file. Each case's first line measures c.tif, whose enrolment comes
// after other lines that use its template's file through another name or in another role: a
// write made too early shows in what those lines find.
TEST(BatchDifferential, TemplatesWrittenAheadWaitForEveryEarlierUseOfTheirFile) {
  struct Case {
    const char* name;
    std::string lines;
  };
  const Case cases[] = {
      {"read through a hard link",
       "match\ta.tif\tt_hard\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_good\tqor4.conf\tlog_main\n"},
      {"found missing by another spelling",
       "match\ta.tif\t./t_new\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_new\tqor4.conf\tlog_main\n"},
      {"read by its own name",
       "match\ta.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_good\tqor4.conf\tlog_main\n"},
      {"measured as an image",
       "match\t./overwritten.tif\tt_good\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\toverwritten.tif\tqor4.conf\tlog_main\n"},
      {"created as a log",
       "match\ta.tif\tt_good\tqor4.conf\t./log_second\n"
       "enroll\tc.tif\tlog_second\tqor4.conf\tlog_main\n"},
      {"opened as a configuration",
       "match\ta.tif\tt_good\t./t_new\tlog_main\n"
       "enroll\tc.tif\tt_new\tqor4.conf\tlog_main\n"},
      {"written by two enrolments",
       "enroll\td.tif\t./t_new\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_new\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"},
      // That template is written in turn (a line before read it), so its image waits for it.
      {"its image written over first",
       "match\ta.tif\toverwritten.tif\tqor4.conf\tlog_main\n"
       "enroll\ta.tif\t./overwritten.tif\tqor4.conf\tlog_main\n"
       "enroll\toverwritten.tif\tt_new\tqor4.conf\tlog_main\n"
       "enroll\tc.tif\tt_other\tqor4.conf\tlog_main\n"
       "match\ta.tif\tt_new\tqor4.conf\tlog_main\n"},
  };
  for (const Case& c : cases) {
    const std::string manifest = "match\tc.tif\tt_long\tqor4.conf\tlog_main\n" + c.lines +
                                 "match\tb.tif\tt_new\tqor4.conf\tlog_main\n";
    for (const char* jobs : {"2", "8"}) {
      SCOPED_TRACE(std::string(c.name) + ", --jobs " + jobs);
      expect_same(compare_runs(manifest, {"--jobs", jobs}, [](const fs::path&) {}));
    }
  }
}

// A FIFO as the image is read when its line runs, as a process reads it, and never opened ahead:
// the one writer meets the line's own open (a second open would wait for ever, which the time
// limit turns into a failure). A TIFF cannot be read from a pipe (the reader seeks), so it gives 6.
TEST(BatchDifferential, AFifoImageIsReadOnlyWhenItsLineRuns) {
  const std::string manifest =
      "enroll\ta.tif\tt_new\tqor4.conf\tlog_main\n"
      "match\tpipe.tif\tt_new\tqor4.conf\tlog_main\n"
      "match\tb.tif\tt_new\tqor4.conf\tlog_main\n";
  const std::vector<std::uint8_t> image = test::uniform_tiff(20, 20, 120);
  const auto feed = [&image](const fs::path& fifo) {
    return std::thread([fifo, &image] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        static_cast<void>(::write(fd, image.data(), image.size()));
        ::close(fd);
      }
    });
  };
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));  // a reader that stops early must not end it
  const test::TempDir processes;
  const test::TempDir batch;
  const test::TempDir manifests;
  test::write_text(manifests.path() / "manifest", manifest);
  for (const fs::path& dir : {processes.path(), batch.path()}) {
    build_scene(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe.tif").c_str(), 0644), 0);
  }
  Comparison result;
  std::thread writer = feed(processes.path() / "pipe.tif");
  result.expected_statuses = run_as_processes(processes.path(), manifest);
  writer.join();
  writer = feed(batch.path() / "pipe.tif");
  const RunResult run = run_program_in(
      batch.path().string(), "/usr/bin/timeout",
      {"20", batch_program(), "--jobs", "3", (manifests.path() / "manifest").string()});
  if (run.exit_code != 5) {
    // Let the writer go if the batch never opened the FIFO.
    const int fd = ::open((batch.path() / "pipe.tif").c_str(), O_RDONLY | O_NONBLOCK);
    ::close(fd);
  }
  writer.join();
  result.batch_statuses = run.output;
  result.batch_exit = run.exit_code;
  result.expected_tree = describe_tree(processes.path());
  result.batch_tree = describe_tree(batch.path());
  EXPECT_EQ(result.expected_statuses, "1\t0\n2\t6\n3\t0\n");
  expect_same(result);
}

// A filesystem that fills during the batch: log lines and templates stop fitting part way.
TEST(BatchDifferential, AFilesystemThatFillsEndsTheSameWay) {
  bool mounted = true;
  const auto mount_small = [&](const fs::path& dir) {
    fs::create_directory(dir / "small");
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=12k") != 0) {
      mounted = false;
    }
  };
  // First long runs of lines into one log, which the batch may gather into one write, until the
  // filesystem is full; then enrolments and logs of every length on the full filesystem.
  std::string manifest =
      "enroll\ta.tif\tsmall/t0\tqor4.conf\tlog_main\n"
      "enroll\tb.tif\tsmall/t1\tqor4.conf\tlog_main\n";
  for (int i = 0; i < 400; ++i) {
    manifest += std::string(i % 2 == 0 ? "match\ta.tif" : "match\td.tif") + "\tsmall/t" +
                std::to_string(i % 3) + "\tqor4.conf\tsmall/log\n";
  }
  for (int i = 0; i < 120; ++i) {
    const std::string image = i % 3 == 0 ? "a.tif" : (i % 3 == 1 ? "b.tif" : "d.tif");
    manifest += "enroll\t" + image + "\tsmall/t" + std::to_string(i % 7) +
                "\tqor4.conf\tsmall/log_" + std::string(static_cast<std::size_t>(i % 40), 'x') +
                "\n";
    manifest +=
        "match\t" + image + "\tsmall/t" + std::to_string(i % 5) + "\tqor4.conf\tsmall/log\n";
  }
  const test::TempDir processes;
  const test::TempDir batch;
  for (const fs::path& dir : {processes.path(), batch.path()}) {
    build_scene(dir);
    mount_small(dir);
  }
  const auto unmount = [&] {
    for (const fs::path& dir : {processes.path(), batch.path()}) {
      static_cast<void>(::umount((dir / "small").c_str()));
    }
  };
  if (!mounted) {
    unmount();
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the filling filesystem is "
                    "not checked";
  }
  const test::TempDir manifests;
  test::write_text(manifests.path() / "manifest", manifest);
  const std::string expected = run_as_processes(processes.path(), manifest);
  const RunResult run = run_program_in(batch.path().string(), batch_program(),
                                       {"--jobs", "4", (manifests.path() / "manifest").string()});
  const std::string expected_tree = describe_tree(processes.path());
  const std::string batch_tree = describe_tree(batch.path());
  unmount();
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.output, expected);
  EXPECT_NE(expected.find("\t8\n"), std::string::npos) << "the filesystem never filled";
  EXPECT_NE(expected.find("\t7\n"), std::string::npos) << "no template write failed";
  EXPECT_EQ(batch_tree, expected_tree);
}

// Lines gathered into one write that a file size limit stops: at a line's end, inside a line, at
// the first byte, or not at all. The lines it wrote whole, the bytes of the line it stopped in
// and every line after must be those of one process per line under the same limit.
TEST(BatchDifferential, AFileSizeLimitEndsTheSameWay) {
#if defined(QOR4_FILE_SIZE_LIMIT_KILLS)
  GTEST_SKIP() << "in this build the programs die by SIGXFSZ under a file size limit";
#endif
  std::string manifest;
  for (int i = 0; i < 9; ++i) {
    manifest += "match\ta.tif\tt_good\tqor4.conf\tlog_main\n";  // 25 bytes each
  }
  manifest += "enroll\tb.tif\tt_new\tqor4.conf\tlog_old\n";
  for (int i = 0; i < 5; ++i) {
    manifest += "match\tb.tif\tt_new\tqor4.conf\tlog_main\n";
  }
  for (int i = 0; i < 3; ++i) {
    manifest += "match\ta.tif\tt_good\tqor4.conf\tlog_hard\n";
  }
  const test::TempDir manifests;
  test::write_text(manifests.path() / "manifest", manifest);
  for (const rlim_t limit : {rlim_t{0}, rlim_t{60}, rlim_t{100}, rlim_t{137}, rlim_t{4096}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    const std::vector<test::Limit> limits = {{RLIMIT_FSIZE, limit}};
    const test::TempDir processes;
    const test::TempDir batch;
    build_scene(processes.path());
    build_scene(batch.path());
    const std::string expected = run_as_processes(processes.path(), manifest, limits);
    const RunResult run = test::run_program(
        batch_program(), {"--jobs", "2", (manifests.path() / "manifest").string()},
        test::Launch{.directory = batch.path().string(), .limits = limits});
    EXPECT_EQ(run.exit_code, test::expected_batch_exit(expected));
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(describe_tree(batch.path()), describe_tree(processes.path()));
  }
}

}  // namespace
}  // namespace qor4
