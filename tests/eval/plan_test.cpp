// qor4_eval plan: which images a folder tree holds, the manifest's lines in each pair mode, the
// generator behind mated+N, the template folders it creates, and what it refuses.
#include "eval/plan_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "eval/pair_draw.h"
#include "eval/plan_line.h"
#include "tests/support/files.h"

namespace qor4::eval {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Runs the planner in-process on small folder trees built in a scratch folder and checks its
// status, its manifest and its messages. The plan() helper hands run_plan two open descriptors,
// reads the files back into a PlanRun and cuts the scratch path out, so that expected text does
// not depend on where the folder lies. Most tests build a tree with touch(), take the usual words
// from arguments(), and compare the result of parse() with lists written out or worked out again
// from the image paths. The PairDraw tests call the generator and the draw directly, without a
// manifest.
struct PlanRun {
  int status = -1;
  std::string command_line;  // the manifest's first line, as written
  std::string manifest;      // the lines after it, with the scratch folder's path left out
  std::string errors;
};

// The search resumes at the place of the erasure, so occurrences that follow each other directly
// are all removed. `root` must not be empty: an empty string is found at the same place for ever.
std::string without_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.erase(at, root.size());
  }
  return text;
}

// Runs plan with the manifest and messages in files of `dir`, or the manifest to `out_path`.
PlanRun plan(const TempDir& dir, const std::vector<std::string>& arguments,
             const std::string& out_path = "") {
  const std::string out_file = out_path.empty() ? dir.file(".manifest") : out_path;
  // Tests call plan more than once in the same folder. Without O_TRUNC, a shorter manifest or
  // message file would keep the tail of the run before it.
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err =
      ::open(dir.file(".errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
  // PlanRun cannot do.
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  std::vector<const char*> words;
  words.reserve(arguments.size());
  // The pointers lead into the caller's strings, which outlive run_plan. Taking `word` by value
  // would leave each pointer dangling after its round.
  for (const std::string& word : arguments) {
    words.push_back(word.c_str());
  }
  PlanRun run;
  run.status = run_plan(words, out, err);
  ::close(out);
  ::close(err);
  const std::string root = dir.path().string() + "/";
  // Output sent to `out_path` is not read back, so command_line and manifest stay empty. The one
  // such path used here, /dev/full, would give zero bytes without end.
  if (out_path.empty()) {
    const std::string written = read_text(dir.file(".manifest"));
    // For "# x\nenroll..." the LF is at 3 and `end` is 4, so command_line keeps its LF. If a "# "
    // line had no LF, npos + 1 would wrap to 0 and the whole text would go to `manifest`.
    const std::size_t end = written.starts_with("# ") ? written.find('\n') + 1 : 0;
    run.command_line = written.substr(0, end);
    run.manifest = without_root(written.substr(end), root);
  }
  run.errors = without_root(read_text(dir.file(".errors")), root);
  return run;
}

// The usual arguments over dir/img and dir/tpl, then `extra`.
std::vector<std::string> arguments(const TempDir& dir, std::vector<std::string> extra = {}) {
  // Tests replace values by position: 1 is the image folder, 3 the template folder, 5 the
  // configuration, 7 the log. Extra options start at 8, so a new usual option belongs after these.
  std::vector<std::string> words = {
      "--images", dir.file("img"), "--templates", dir.file("tpl"), "--config", "c", "--log", "l"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// Creates the parent folders as needed; ones that exist already are no error. The file is empty,
// which is enough because planning succeeds on such images.
void touch(const TempDir& dir, const std::string& relative) {
  const fs::path path = dir.path() / relative;
  fs::create_directories(path.parent_path());
  write_text(path, "");
}

// The loop's step moves `start` past each LF, so after the last one it equals the text's size. A
// remainder without LF fails the check and is not returned; an empty text passes and gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', start = end + 1)) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the manifest ends without LF";
  return lines;
}

// Both lists keep the order of the manifest's lines, so a test that compares them checks the order
// too.
struct Parsed {
  std::vector<std::string> enrolled;                         // image paths
  std::vector<std::pair<std::string, std::string>> matched;  // image, template
};

// Splits a manifest, checking what every line shares: five fields, the configuration and log,
// the template of an enrolment beside its image, and all enrolments first.
Parsed parse(const std::string& manifest) {
  Parsed parsed;
  for (const std::string& line : lines_of(manifest)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         tab = line.find('\t', start = tab + 1)) {
      fields.push_back(line.substr(start, tab - start));
    }
    // The last field has no tab after it, so the loop leaves it over. A line without tabs becomes
    // one field and fails the count below.
    fields.push_back(line.substr(start));
    EXPECT_EQ(fields.size(), 5U) << line;
    // The checks below index up to fields[4], so a line with too few fields has to be skipped once
    // it is reported.
    if (fields.size() != 5) {
      continue;
    }
    // Holds only while words 5 and 7 of arguments() are left as they are; tests that replace them
    // do not use parse().
    EXPECT_EQ(fields[3], "c");
    EXPECT_EQ(fields[4], "l");
    if (fields[0] == "enroll") {
      EXPECT_TRUE(parsed.matched.empty()) << "an enrolment after a matching: " << line;
      // img/s1/1.tif gives tpl/s1/1.tif.tpl. The image's own extension is kept, so 1.tif and
      // 1.tiff in one folder do not share a template.
      EXPECT_EQ(fields[2], "tpl" + fields[1].substr(3) + ".tpl") << line;
      parsed.enrolled.push_back(fields[1]);
    } else {
      EXPECT_EQ(fields[0], "match") << line;
      parsed.matched.emplace_back(fields[1], fields[2]);
    }
  }
  return parsed;
}

// The image a template came from.
std::string image_of(const std::string& template_path) {
  // Undoes the mapping checked in parse(): tpl/s1/a.tif.tpl has 16 characters, of which the 9
  // after "tpl" and before ".tpl" are kept, giving img/s1/a.tif.
  return "img" + template_path.substr(3, template_path.size() - 3 - 4);
}

TEST(PlanImages, FolderTree) {
  const TempDir dir;
  // The extension counts as tif or tiff in any mix of cases, and only at the end after a dot:
  // f.tif.bak, g.tiff~, h_tif and tif are left out. d.tif is a folder here, so it is entered and
  // not listed itself.
  for (const char* name : {"B.tif", "a.tif", "a-b/x.tif", "a/y.tif", "z.TIFF", "\xc3\xa9.tif",
                           "c.TIF", "d.tiff", "e.TiFf", "f.tif.bak", "g.tiff~", "h_tif", "tif",
                           "notes.txt", "d.tif/in.tif", "deep/er/est/1.tif"}) {
    touch(dir, std::string("img/") + name);
  }
  fs::create_directories(dir.path() / "img/empty");
  fs::create_directories(dir.path() / "img/deep/nothing");
  // A link to a file is an image under the link's own name. A dangling link is not, nor is a link
  // to a folder, even one named like an image; following linkdir would list a/y.tif a second time.
  fs::create_symlink("a.tif", dir.path() / "img/link.tif");
  fs::create_symlink("nowhere.tif", dir.path() / "img/dangling.tif");
  fs::create_symlink("a", dir.path() / "img/linkdir");
  fs::create_symlink("a", dir.path() / "img/linkdir.tif");

  // Sorted by the bytes of the whole path, not folder by folder: '-' (0x2d), '.' (0x2e) and '/'
  // (0x2f) put a-b/x.tif before a.tif before a/y.tif. Capitals come before small letters, and the
  // byte 0xc3 after 'z', which needs bytes compared as unsigned.
  const std::vector<std::string> expected = {
      "img/B.tif",  "img/a-b/x.tif",    "img/a.tif",  "img/a/y.tif",
      "img/c.TIF",  "img/d.tif/in.tif", "img/d.tiff", "img/deep/er/est/1.tif",
      "img/e.TiFf", "img/link.tif",     "img/z.TIFF", "img/\xc3\xa9.tif"};
  const PlanRun run = plan(dir, arguments(dir));
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(parse(run.manifest).enrolled, expected);

  // A folder given with its slash is joined without a second one.
  std::vector<std::string> slashed = arguments(dir);
  slashed[1] += "/";
  slashed[3] += "/";
  const PlanRun again = plan(dir, slashed);
  ASSERT_EQ(again.status, 0) << again.errors;
  // Only the lines after the first are compared; the first holds the command line, which differs
  // by the slashes.
  EXPECT_EQ(again.manifest, run.manifest);
}

TEST(PlanImages, CreatesTheTemplateFoldersOnly) {
  const TempDir dir;
  for (const char* name : {"s1/1.tif", "s1/2.tif", "s2/deep/1.tif", "top.tif"}) {
    touch(dir, std::string("img/") + name);
  }
  // A folder without images gets no counterpart under tpl, and tpl/s1, which exists beforehand, is
  // not announced as created.
  fs::create_directories(dir.path() / "img/nothing");
  fs::create_directories(dir.path() / "tpl/s1");
  const PlanRun run = plan(dir, arguments(dir));
  ASSERT_EQ(run.status, 0) << run.errors;
  // The whole text is compared, so order matters: a parent folder is announced before its child.
  // Four images give 4 enrolments and 4 * 3 = 12 matchings.
  EXPECT_EQ(run.errors,
            "qor4_eval plan: created folder tpl/s2\n"
            "qor4_eval plan: created folder tpl/s2/deep\n"
            "qor4_eval plan: warning: 1 of 4 images lie directly in img: by the rule, their "
            "subject is that folder's own name (img), which is rarely meant; put each subject's "
            "images in a folder of its own, or give the subject rule with --subject RE or "
            "--labels FILE\n"
            "qor4_eval plan: 4 enrolments, 12 matchings\n");
  std::set<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "tpl")) {
    // Planning makes folders only; a template file here would mean that it had done the
    // enrolment's work.
    EXPECT_TRUE(entry.is_directory()) << entry.path();
    made.insert(fs::relative(entry.path(), dir.path()).string());
  }
  EXPECT_EQ(made, (std::set<std::string>{"tpl/s1", "tpl/s2", "tpl/s2/deep"}));

  const TempDir other;
  touch(other, "img/a/1.tif");
  // A plain file with the folder's name makes the creation fail. The run then ends with status 2
  // and writes no enrolment or matching.
  write_text(other.path() / "tpl", "a file where the folder goes");
  const PlanRun refused = plan(other, arguments(other));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("cannot create folder tpl"), std::string::npos) << refused.errors;
  EXPECT_EQ(refused.manifest, "");
}

// s1..s3 of 3, 2 and 4 images, and two images that the rule gives no subject.
void subject_tree(const TempDir& dir) {
  for (const char* name : {"s1/a.tif", "s1/b.tif", "s1/c.tif", "s2/a.tif", "s2/b.tif", "s3/a.tif",
                           "s3/b.tif", "s3/c.tif", "s3/d.tif", "x/a.tif", "x/b.tif"}) {
    touch(dir, std::string("img/") + name);
  }
}
// The group captures the subject: s1 from img/s1/a.tif. The two images under x do not match and so
// have none.
const std::vector<std::string> kSubjectRegex = {"--subject", "/(s[0-9])/"};

// Works the subject out apart from the planner's regex, "" meaning none: in img/s1/a.tif "/s" is
// at 3, so the two characters from 4 are taken. This holds only while no other folder or file name
// in subject_tree begins with s.
std::string subject(const std::string& path) {
  const std::size_t at = path.find("/s");
  return at == std::string::npos ? "" : path.substr(at + 1, 2);
}

TEST(PlanPairs, AllIsEveryOtherTemplateGroupedByProbe) {
  const TempDir dir;
  subject_tree(dir);
  const PlanRun run = plan(dir, arguments(dir, kSubjectRegex));  // the rule changes nothing
  ASSERT_EQ(run.status, 0) << run.errors;
  const Parsed parsed = parse(run.manifest);
  std::vector<std::pair<std::string, std::string>> expected;
  // The outer loop gives the grouping by probe and the inner one the order of templates, both in
  // the order of enrolment. 11 images give 11 * 10 = 110 pairs, including those without a subject.
  for (const std::string& probe : parsed.enrolled) {
    for (const std::string& image : parsed.enrolled) {
      if (image != probe) {
        expected.emplace_back(probe, "tpl" + image.substr(3) + ".tpl");
      }
    }
  }
  EXPECT_EQ(parsed.enrolled.size(), 11U);
  EXPECT_EQ(parsed.matched, expected);
  // Without --pairs the mode is `all`. This run also leaves out --subject, which shows that the
  // rule does not alter the lines in this mode.
  EXPECT_EQ(plan(dir, arguments(dir, {"--pairs", "all"})).manifest, run.manifest);
}

TEST(PlanPairs, MatedPlusNDrawsDistinctNonMatedTemplates) {
  const TempDir dir;
  subject_tree(dir);
  // Probes of s1, s2 and s3 have 6, 7 and 5 non-mated templates to draw from. So 4 is below every
  // limit, 5 uses up s3's, 6 also s1's, and 100 asks for more than there are. 0 stands for plain
  // `mated`.
  for (const unsigned n : {0U, 1U, 2U, 4U, 5U, 6U, 100U}) {
    // The last seed is 2^64 - 1, the largest that --seed accepts.
    for (const char* seed : {"0", "1", "18446744073709551615"}) {
      std::vector<std::string> extra = kSubjectRegex;
      const std::string pairs = n == 0 ? "mated" : "mated+" + std::to_string(n);
      extra.insert(extra.end(), {"--pairs", pairs, "--seed", seed});
      const PlanRun run = plan(dir, arguments(dir, extra));
      ASSERT_EQ(run.status, 0) << run.errors;
      EXPECT_NE(run.errors.find("2 of the images have no subject"), std::string::npos);
      const Parsed parsed = parse(run.manifest);
      ASSERT_EQ(parsed.enrolled.size(), 11U);

      std::map<std::string, std::vector<std::string>> templates;  // by probe, in order
      std::vector<std::string> probes;                            // in the order of the lines
      for (const auto& [image, template_path] : parsed.matched) {
        // A probe is noted each time it differs from the line before. One whose lines are split by
        // another's is noted twice, which the comparison with the set's size below reveals.
        if (probes.empty() || probes.back() != image) {
          probes.push_back(image);
        }
        templates[image].push_back(image_of(template_path));
      }
      EXPECT_TRUE(std::is_sorted(probes.begin(), probes.end()));
      EXPECT_EQ(std::set<std::string>(probes.begin(), probes.end()).size(), probes.size())
          << "a probe's matchings are not together";
      for (const std::string& probe : parsed.enrolled) {
        // operator[] gives an empty list for a probe without matchings, so a missing probe fails
        // on the counts below instead of throwing.
        const std::vector<std::string>& chosen = templates[probe];
        if (subject(probe).empty()) {
          EXPECT_TRUE(chosen.empty()) << probe;
          continue;
        }
        std::size_t mated = 0;
        std::size_t others = 0;
        for (const std::string& image : parsed.enrolled) {
          // Two images without a subject would compare equal here, but the probe is known to have
          // one by now. For s1/a.tif the loop finds 2 mated and 6 others, and x/a.tif and x/b.tif
          // count as neither.
          const bool same = subject(image) == subject(probe);
          mated += same && image != probe ? 1U : 0U;
          others += !same && !subject(image).empty() ? 1U : 0U;
        }
        std::size_t chosen_mated = 0;
        for (const std::string& image : chosen) {
          EXPECT_NE(image, probe);
          EXPECT_FALSE(subject(image).empty()) << probe << " against " << image;
          chosen_mated += subject(image) == subject(probe) ? 1U : 0U;
        }
        EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
        EXPECT_EQ(std::set<std::string>(chosen.begin(), chosen.end()).size(), chosen.size());
        EXPECT_EQ(chosen_mated, mated) << probe;
        // When fewer than n non-mated templates exist, all of them are taken: with mated+6, a
        // probe of s3 gets its 5.
        EXPECT_EQ(chosen.size() - chosen_mated, std::min<std::size_t>(n, others))
            << probe << " with " << pairs;
      }
      // The same seed, the same manifest.
      EXPECT_EQ(plan(dir, arguments(dir, extra)).manifest, run.manifest);
    }
  }
}

TEST(PlanPairs, SeedsChooseDifferentTemplates) {
  const TempDir dir;
  subject_tree(dir);
  // The set keeps distinct manifests, so a size of 3 means that no two seeds agree. The command
  // line, which names the seed, is not part of `manifest`, so the difference lies in the templates
  // drawn.
  std::set<std::string> manifests;
  for (const char* seed : {"1", "2", "3"}) {
    std::vector<std::string> extra = kSubjectRegex;
    extra.insert(extra.end(), {"--pairs", "mated+2", "--seed", seed});
    manifests.insert(plan(dir, arguments(dir, extra)).manifest);
  }
  EXPECT_EQ(manifests.size(), 3U);
}

// The manifest of one seed, worked out from the steps docs/evaluation.md gives (apart from this
// code): a change of generator, seed derivation or draw changes every manifest planned before.
const char* const kPinned =
    "enroll\timg/a/1.tif\ttpl/a/1.tif.tpl\tc\tl\n"
    "enroll\timg/a/2.tif\ttpl/a/2.tif.tpl\tc\tl\n"
    "enroll\timg/b/1.tif\ttpl/b/1.tif.tpl\tc\tl\n"
    "enroll\timg/c/1.tif\ttpl/c/1.tif.tpl\tc\tl\n"
    "enroll\timg/d/1.tif\ttpl/d/1.tif.tpl\tc\tl\n"
    "enroll\timg/e/1.tif\ttpl/e/1.tif.tpl\tc\tl\n"
    "match\timg/a/1.tif\ttpl/a/2.tif.tpl\tc\tl\n"
    "match\timg/a/1.tif\ttpl/b/1.tif.tpl\tc\tl\n"
    "match\timg/a/1.tif\ttpl/c/1.tif.tpl\tc\tl\n"
    "match\timg/a/2.tif\ttpl/a/1.tif.tpl\tc\tl\n"
    "match\timg/a/2.tif\ttpl/c/1.tif.tpl\tc\tl\n"
    "match\timg/a/2.tif\ttpl/d/1.tif.tpl\tc\tl\n"
    "match\timg/b/1.tif\ttpl/c/1.tif.tpl\tc\tl\n"
    "match\timg/b/1.tif\ttpl/e/1.tif.tpl\tc\tl\n"
    "match\timg/c/1.tif\ttpl/a/2.tif.tpl\tc\tl\n"
    "match\timg/c/1.tif\ttpl/b/1.tif.tpl\tc\tl\n"
    "match\timg/d/1.tif\ttpl/b/1.tif.tpl\tc\tl\n"
    "match\timg/d/1.tif\ttpl/c/1.tif.tpl\tc\tl\n"
    "match\timg/e/1.tif\ttpl/b/1.tif.tpl\tc\tl\n"
    "match\timg/e/1.tif\ttpl/c/1.tif.tpl\tc\tl\n";

TEST(PlanPairs, PinnedManifestForOneSeed) {
  const TempDir dir;
  for (const char* name : {"a/1.tif", "a/2.tif", "b/1.tif", "c/1.tif", "d/1.tif", "e/1.tif"}) {
    touch(dir, std::string("img/") + name);
  }
  // No --subject is given, so the folder is the subject. The two images of a get 1 mated and 2
  // drawn matchings each, the four others 2 drawn each: 2 * 3 + 4 * 2 = 14 lines after the 6
  // enrolments.
  const PlanRun run = plan(dir, arguments(dir, {"--pairs", "mated+2", "--seed", "20"}));
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.manifest, kPinned);
}

TEST(PairDraw, BoundedDrawIsTheHighBitsAndStaysInRange) {
  SplitMix64 generator = probe_generator(kDefaultSeed, 0);
  for (const std::uint32_t bits : {1U, 5U, 31U}) {
    // The copy is taken before the draw, so both sides start from the same state. For a bound of
    // 2^5 the result must be the top 5 bits, the output shifted right by 59. 31 is the largest
    // power a 32-bit bound can hold.
    SplitMix64 copy = generator;
    EXPECT_EQ(bounded(generator, 1U << bits), next(copy) >> (64U - bits)) << bits;
  }
  // Covers the bound 1, where only 0 is possible, small odd bounds, one just above 2^31 and the
  // largest 32-bit value.
  for (const std::uint32_t bound : {1U, 3U, 7U, 1000U, 0x80000001U, 0xFFFFFFFFU}) {
    for (int draw = 0; draw < 1000; ++draw) {
      ASSERT_LT(bounded(generator, bound), bound);
    }
  }
  // 3 * 2^30 values: without the rejection, the multiples of 3 would take half of the draws.
  int multiples = 0;
  for (int draw = 0; draw < 30000; ++draw) {
    multiples += bounded(generator, 0xC0000000U) % 3 == 0 ? 1 : 0;
  }
  // A third of 30,000 draws is 10,000, with a standard deviation of about 82, so 400 is nearly
  // five of them; a share of one half would give 15,000. The seed is fixed, so the result is the
  // same on each run.
  EXPECT_NEAR(multiples, 10000, 400);
  // Seed and probe must not be interchangeable: a state made from their plain sum would be the
  // same for (1, 0) and (0, 1).
  EXPECT_NE(probe_generator(1, 0).state, probe_generator(0, 1).state);
  EXPECT_NE(probe_generator(0, 0).state, probe_generator(0, 1).state);
}

TEST(PairDraw, EverySubsetEquallyLikely) {
  // 2 of 5: ten subsets, each drawn by about a tenth of 50,000 probes (sd about 67).
  std::map<std::vector<std::uint32_t>, int> seen;
  std::vector<std::uint32_t> drawn;
  for (std::uint32_t probe = 0; probe < 50000; ++probe) {
    // A new generator for each probe brings the derivation of its state into the test:
    // neighbouring probe numbers must give unrelated draws.
    SplitMix64 generator = probe_generator(7, probe);
    // `drawn` is reused from round to round, so the call has to replace its contents; appended
    // values would fail the size check.
    draw_distinct(generator, 2, 5, drawn);
    ASSERT_EQ(drawn.size(), 2U);
    // Ascending order gives each subset one key in `seen`; otherwise {1, 3} and {3, 1} would be
    // counted apart.
    ASSERT_LT(drawn[0], drawn[1]);
    ASSERT_LT(drawn[1], 5U);
    ++seen[drawn];
  }
  EXPECT_EQ(seen.size(), 10U);
  for (const auto& [subset, count] : seen) {
    EXPECT_NEAR(count, 5000, 300) << subset[0] << "," << subset[1];
  }
  SplitMix64 generator = probe_generator(7, 0);
  // Asking for 9 of 4 gives all four in order, which is how mated+N ends up with every non-mated
  // template when N is too large.
  draw_distinct(generator, 9, 4, drawn);
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// The manifest's first line is the command line, read back by planned_subject_rule; what would
// surprise a user is warned of, and the manifest written all the same.
TEST(PlanFirstLine, TheCommandLineAndWhatItIsWarnedOf) {
  struct Case {
    const char* name;
    std::vector<const char*> images;
    std::vector<std::string> extra;
    bool log_holds_lines;
    std::vector<std::string> warnings;  // parts of each warning, in order
  };
  const Case cases[] = {
      {"a folder per subject", {"s1/1.tif", "s2/1.tif"}, {}, false, {}},
      {"one subject",
       {"s1/1.tif", "s1/2.tif"},
       {},
       false,
       {"images with a subject all have one (s1)"}},
      {"an image in the top folder",
       {"s1/1.tif", "s2/1.tif", "top.tif"},
       {},
       false,
       {"1 of 3 images lie directly in img", "(img)"}},
      {"top folder, with a rule",
       {"s1/1.tif", "s2/1.tif", "top.tif"},
       {"--subject", "/(s[0-9])/"},
       false,
       {}},
      {"a log of an earlier run",
       {"s1/1.tif", "s2/1.tif"},
       {},
       true,
       {"qor4_batch appends: a report of this log would count both runs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (const char* image : c.images) {
      touch(dir, std::string("img/") + image);
    }
    std::vector<std::string> words = arguments(dir, c.extra);
    // The log of an earlier run is looked for on disk, so this case needs a path inside the
    // scratch folder and not the bare "l".
    words[7] = dir.file("l");
    if (c.log_holds_lines) {
      write_text(dir.file("l"), "img/s1/1.tif tpl/s1/1.tif.tpl OK\n");
    }
    const PlanRun run = plan(dir, words);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.manifest.find("enroll\t"), std::string::npos);
    std::size_t found = 0;
    for (std::size_t at = run.errors.find("plan: warning: "); at != std::string::npos;
         at = run.errors.find("plan: warning: ", at + 1)) {
      ++found;
    }
    // No case here expects more than one warning; the strings in `warnings` are parts of that
    // single one. A case with two would need another count.
    EXPECT_EQ(found, c.warnings.empty() ? 0U : 1U) << run.errors;
    for (const std::string& part : c.warnings) {
      EXPECT_NE(run.errors.find(part), std::string::npos) << run.errors;
    }
    PlannedRule planned;
    std::string error;
    // The line is handed over without its LF. If it were missing, size() - 1 would wrap and substr
    // would give an empty string, so the test would fail here without throwing.
    ASSERT_TRUE(planned_subject_rule(run.command_line.substr(0, run.command_line.size() - 1),
                                     planned, error))
        << error;
    EXPECT_TRUE(planned.found);
    // `found` is true even when no rule was given, and `subject` is then empty. Otherwise extra[1]
    // is the regex, so --subject has to come first in a case's extra words.
    EXPECT_EQ(planned.subject, c.extra.empty() ? "" : c.extra[1]);
  }
}

TEST(PlanRefusals, PathsAManifestCannotHold) {
  struct Case {
    const char* name;  // an image's name, or "" for none
    const char* config;
    const char* log;
    const char* shown;  // as the message names the path
  };
  // The raw strings hold the backslashes as they are: the messages spell a tab as the four
  // characters \x09 and a LF as \x0a, but a CR as \r.
  const Case cases[] = {
      {"a\tb.tif", "c", "l", R"("img/s/a\x09b.tif")"},
      {"a\nb.tif", "c", "l", R"("img/s/a\x0ab.tif")"},
      {"", "c\td", "l", R"("c\x09d")"},
      {"", "c", "l\nm", R"("l\x0am")"},
      {"", "c", "l\r", R"("l\r")"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    // One good image is present in each case, so the refusal comes from the path under test and
    // not from a tree without images.
    touch(dir, "img/s/ok.tif");
    if (*c.name != '\0') {
      touch(dir, std::string("img/s/") + c.name);
    }
    std::vector<std::string> words = arguments(dir);
    words[5] = c.config;
    words[7] = c.log;
    const PlanRun run = plan(dir, words);
    EXPECT_EQ(run.status, 2) << c.shown;
    EXPECT_NE(run.errors.find(c.shown), std::string::npos) << run.errors;
    EXPECT_EQ(run.manifest, "");
    // Paths are checked before any template folder is created, so a refused plan leaves the disk
    // as it was.
    EXPECT_FALSE(fs::exists(dir.path() / "tpl")) << c.shown;
  }
  // A CR inside an image's name is held as it stands; in an argument, the manifest's first line
  // (the command line) cannot hold it.
  const TempDir dir;
  touch(dir, "img/s/a\r.tif");
  const PlanRun run = plan(dir, arguments(dir));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.manifest, "enroll\timg/s/a\r.tif\ttpl/s/a\r.tif.tpl\tc\tl\n");
  std::vector<std::string> words = arguments(dir);
  words[5] = "c\r";
  const PlanRun refused = plan(dir, words);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find(R"("c\r" holds a control byte)"), std::string::npos)
      << refused.errors;
}

TEST(PlanRefusals, NoImages) {
  const TempDir dir;
  fs::create_directories(dir.path() / "img/empty/folder");
  touch(dir, "img/notes.txt");
  // The link's target is relative to img and holds a real image. If links to folders were
  // followed, this run would find it and succeed.
  fs::create_symlink("../elsewhere", dir.path() / "img/link");
  touch(dir, "elsewhere/1.tif");
  const PlanRun empty = plan(dir, arguments(dir));
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.errors.find("no image"), std::string::npos) << empty.errors;
  EXPECT_NE(empty.errors.find("img"), std::string::npos) << empty.errors;
  EXPECT_EQ(empty.manifest, "");
  EXPECT_FALSE(fs::exists(dir.path() / "tpl"));

  std::vector<std::string> missing = arguments(dir);
  missing[1] = dir.file("absent");
  const PlanRun absent = plan(dir, missing);
  EXPECT_EQ(absent.status, 2);
  EXPECT_NE(absent.errors.find("absent"), std::string::npos) << absent.errors;
  // A folder's name with a LF stays on its message's line.
  missing[1] = dir.file("absent\nqor4_eval plan: forged");
  const PlanRun forged = plan(dir, missing);
  EXPECT_EQ(forged.status, 2);
  EXPECT_NE(forged.errors.find(R"(absent\x0aqor4_eval plan: forged)"), std::string::npos)
      << forged.errors;
  // The message has exactly one LF, its own, so text after a LF in a folder's name cannot pass for
  // a message of its own.
  EXPECT_EQ(std::count(forged.errors.begin(), forged.errors.end(), '\n'), 1) << forged.errors;
}

TEST(PlanRefusals, FailedWriteOfTheManifest) {
  const TempDir dir;
  touch(dir, "img/s/1.tif");
  // /dev/full can be opened, but writes to it fail for lack of space. The error therefore appears
  // only when the manifest is written, and must still reach the status.
  const PlanRun run = plan(dir, arguments(dir), "/dev/full");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("cannot write the manifest"), std::string::npos) << run.errors;
}

TEST(PlanRefusals, BadUsage) {
  const TempDir dir;
  touch(dir, "img/s/1.tif");
  const std::string img = dir.file("img");
  // Whole argument lists, then options added to the usual ones.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--images", img, "--templates", "tpl", "--config", "c"},
      {"--images", img, "--templates", "tpl", "--config", "c", "--log"},
      {"--images", "", "--templates", "tpl", "--config", "c", "--log", "l"},
  };
  // The numbers are one past their ranges: 2^32 for N and 2^64 for the seed. A sign, a space or a
  // missing number is refused too, as are a repeated option and --subject together with --labels.
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--pairs", "some"},
           {"--pairs", "mated+"},
           {"--pairs", "mated+-1"},
           {"--pairs", "mated+ 1"},
           {"--pairs", "mated+4294967296"},
           {"--seed", "x"},
           {"--seed", "-1"},
           {"--seed", "18446744073709551616"},
           {"--subject", "(a)", "--labels", "labels.tsv"},
           {"--images", "again"},
           {"--verbose"},
           {"extra"},
       }) {
    cases.push_back(arguments(dir, extra));
  }
  for (const std::vector<std::string>& words : cases) {
    const PlanRun run = plan(dir, words);
    // Status 1 is for a wrong command line; 2 is for input or output that fails although the words
    // are right, as with the absent labels file further down.
    EXPECT_EQ(run.status, 1) << testing::PrintToString(words);
    EXPECT_NE(run.errors.find("usage: qor4_eval plan"), std::string::npos) << run.errors;
    EXPECT_EQ(run.manifest, "");
  }
  // The first does not compile; the second does, but has no group to capture a subject with.
  for (const char* regex : {"(", "no group"}) {
    const PlanRun run = plan(dir, arguments(dir, {"--subject", regex}));
    EXPECT_EQ(run.status, 1) << regex;
    EXPECT_NE(run.errors.find("--subject"), std::string::npos) << run.errors;
    EXPECT_EQ(run.manifest, "");
  }
  const PlanRun labels = plan(dir, arguments(dir, {"--labels", dir.file("absent.tsv")}));
  EXPECT_EQ(labels.status, 2);
  EXPECT_NE(labels.errors.find("absent.tsv"), std::string::npos) << labels.errors;
  // Covers the earlier runs in this folder as well, since those built by arguments() share its
  // tpl. It has to stay before the run below, which succeeds.
  EXPECT_FALSE(fs::exists(dir.path() / "tpl"));
  // The same options with '=' are accepted.
  const PlanRun run = plan(dir, {"--images=" + dir.file("img"), "--templates=" + dir.file("tpl"),
                                 "--config=c", "--log=l", "--pairs=mated+1", "--seed=5"});
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace qor4::eval
