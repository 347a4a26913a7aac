// qor4_eval's command lines as a user types them, for every command: each accepted form of the
// options gives the canonical command's outputs, byte for byte; each refused form ends 1 with the
// option named and the command's usage on standard error, and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/eval/eval_program.h"
#include "tests/eval/run_record_text.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qor4::eval {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::RunResult;
using test::TempDir;
using test::write_text;

using Words = std::vector<std::string>;

// A command line with the scratch folder's files: "@name" stands for the file `name` there.
Words in_folder(const TempDir& dir, const Words& words) {
  Words placed;
  for (const std::string& word : words) {
    std::string text = word;
    // The '@' is looked for anywhere in the word, not only at its start, so a joined form works
    // too: "--det=@det.tsv" becomes "--det=", the scratch folder's path and "/det.tsv".
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, dir.path().string() + "/");
    }
    placed.push_back(text);
  }
  return placed;
}

// What a run leaves: its status, standard output and standard error, and the outputs it writes
// (removed again, so that the next run starts from the same folder).
struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string errors;
  // One entry per name in `outputs`, in that order: the file's text, "(none)" where the run left
  // nothing, or "(folder)" for a folder, whose contents are not recorded.
  std::vector<std::string> files;
};

// Runs qor4_eval once and gathers what it left. `words` may still hold "@name"; they are placed in
// the folder here, so callers can show the same words in their messages without the scratch path.
Outcome run(const TempDir& dir, const Words& words, const std::vector<std::string>& outputs) {
  test::Launch launch;
  launch.capture_errors = true;
  // No pictures: the pages then hold the tables alone, the same bytes on every run.
  write_text(dir.file("plot.py"), "import sys\nsys.exit(3)\n");
  launch.environment = {"QOR4_PLOT_SCRIPT=" + dir.file("plot.py")};
  const RunResult result = test::run_program(kProgram, in_folder(dir, words), launch);
  // The run record is cut from standard output here and from the written files below, so comparing
  // two outcomes leaves it out of account.
  Outcome outcome{result.exit_code, without_run_record(result.output), result.errors, {}};
  for (const std::string& name : outputs) {
    const fs::path path = dir.path() / name;
    outcome.files.push_back(!fs::exists(path)        ? "(none)"
                            : fs::is_directory(path) ? "(folder)"
                                                     : without_run_record(read_text(path)));
    // remove_all takes a file, a folder or a missing path alike. Without it, a refused run would
    // seem to have written what an earlier run left behind.
    fs::remove_all(path);
  }
  return outcome;
}

std::string shown(const Words& words) {
  std::string text = "qor4_eval";
  for (const std::string& word : words) {
    text += " " + word;
  }
  return text;
}

// `canonical` is the line that sets the expected outcome; every line in `same` must match it in
// status, both output streams and files.
struct Forms {
  Words canonical;
  std::vector<Words> same;
  std::vector<std::string> outputs;  // the files the command writes, in the scratch folder
};

// `message` leaves out the program's name before it and the newline after it, which expect_refused
// adds. `usage` is only the beginning of the usage text, as the comparison is by prefix.
struct Refusal {
  Words words;
  std::string message;
  std::string usage;
};

// GoogleTest builds a new fixture for each test, so each starts with its own scratch folder
// holding these inputs, and nothing written by one test reaches another.
class EvalOptions : public testing::Test {
 protected:
  EvalOptions() {
    // Two enrolments without a score, then two comparisons with the template t/a1: a/2 scores 0.9
    // and b/1 scores 0.1. Taking the letter as the subject, that is one mated and one non-mated
    // comparison.
    write_text(dir_.file("run.log"),
               "a/1 t/a1 OK\nb/1 t/b1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n");
    // The columns follow kDetHeader. At threshold 0.1 the one non-mated comparison is a false
    // match (1 of 1) and the one mated is not missed (0 of 1); at 0.9 both counts are 0. b.tsv has
    // other thresholds, so the two files can be told apart.
    write_text(dir_.file("a.tsv"), kDetHeader + "0.100000\t1\t1\t0\t1\n0.900000\t0\t1\t0\t1\n");
    write_text(dir_.file("b.tsv"), kDetHeader + "0.200000\t1\t1\t0\t1\n0.800000\t0\t1\t0\t1\n");
    // Two images under a and one under b, the letters that the plan test's --subject pattern
    // captures. The files are empty, and plan is still expected to end 0 with them.
    for (const char* image : {"img/a/1.tif", "img/a/2.tif", "img/b/1.tif"}) {
      fs::create_directories((dir_.path() / image).parent_path());
      write_text(dir_.path() / image, "");
    }
  }

  void expect_same(const Forms& forms) {
    const Outcome expected = run(dir(), forms.canonical, forms.outputs);
    // Two refused lines could also agree with each other, so the canonical one must succeed before
    // anything is compared with it. A failure here leaves this method only; the calling test goes
    // on to its refusals.
    ASSERT_EQ(expected.exit_code, 0) << shown(forms.canonical) << "\n" << expected.errors;
    for (const Words& words : forms.same) {
      const Outcome outcome = run(dir(), words, forms.outputs);
      SCOPED_TRACE(shown(words));
      EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
      EXPECT_EQ(outcome.output, expected.output);
      // Compared with the canonical run's text, not with an empty one: an accepted run may write
      // to standard error, but the same for every form.
      EXPECT_EQ(outcome.errors, expected.errors);
      EXPECT_EQ(outcome.files, expected.files);
    }
  }

  // `outputs` should name every file that one of the refused lines could have written, since only
  // those names are checked for being absent.
  void expect_refused(const std::vector<Refusal>& refusals,
                      const std::vector<std::string>& outputs) {
    for (const Refusal& refusal : refusals) {
      const Outcome outcome = run(dir(), refusal.words, outputs);
      SCOPED_TRACE(shown(refusal.words));
      EXPECT_EQ(outcome.exit_code, 1);
      // Only plan puts its command in the prefix. {"plan", "--images"} must begin "qor4_eval plan:
      // --images needs a value", then the usage on the next line; a report line begins "qor4_eval:
      // ". The std::string is needed because two plain literals cannot be joined with +.
      EXPECT_TRUE(outcome.errors.starts_with(
          "qor4_eval" + std::string(refusal.words[0] == "plan" ? " plan" : "") + ": " +
          refusal.message + "\n" + refusal.usage))
          << outcome.errors;
      EXPECT_EQ(outcome.output, "");
      for (const std::string& file : outcome.files) {
        EXPECT_EQ(file, "(none)");
      }
    }
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// --help on every command: its usage, each option on a line of its own with what it does.
TEST_F(EvalOptions, EveryCommandsHelpDescribesEachOption) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"plan",
       {"--images", "--templates", "--config", "--log", "--pairs", "--seed", "--subject",
        "--labels", "--help"}},
      {"report",
       {"--subject", "--labels", "--manifest", "--statuses", "--det", "--json", "--html", "--label",
        "--scores", "--threads", "--help"}},
      {"det", {"--html", "--label", "--help"}},
  };
  for (const auto& [command, options] : commands) {
    SCOPED_TRACE(command);
    const Outcome help = run(dir(), {command, "--help"}, {});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.errors, "");
    EXPECT_TRUE(help.output.starts_with("usage: qor4_eval " + command + " ")) << help.output;
    for (const std::string& option : options) {
      // The newline and two spaces require the option to begin its own line, so a mention in the
      // usage line does not count. The space after it keeps "--labels" from passing for "--label".
      const std::size_t line = help.output.find("\n  " + option + " ");
      const std::size_t short_form = help.output.find("\n  -h, " + option + " ");
      EXPECT_TRUE(line != std::string::npos || short_form != std::string::npos)
          << option << " is not described:\n"
          << help.output;
    }
  }
}

TEST_F(EvalOptions, ReportFormsAndRefusals) {
  // The forms are values joined with "=", shortened names with "--" before the log, and the
  // options in reverse order. --label stays whole in the shortened line because "--lab" would also
  // fit --labels; the exact name is accepted although --labels begins with it.
  expect_same({{"report", "--det", "@det.tsv", "--json", "@r.json", "--html", "@r.html", "--label",
                "L", "--threads", "2", "@run.log"},
               {{"report", "--det=@det.tsv", "--json=@r.json", "--html=@r.html", "--label=L",
                 "--threads=2", "@run.log"},
                {"report", "--de", "@det.tsv", "--js=@r.json", "--htm", "@r.html", "--label", "L",
                 "--th", "2", "--", "@run.log"},
                {"report", "--threads", "2", "--label", "L", "--html", "@r.html", "--json",
                 "@r.json", "--det", "@det.tsv", "@run.log"}},
               {"det.tsv", "r.json", "r.html"}});
  const std::string usage = "usage: qor4_eval report ";
  // Both values of a repeated option are listed as outputs, so neither the first nor the second
  // may be written. Messages give the full name even where a prefix was typed: "--js=" is reported
  // as --json.
  expect_refused(
      {
          {{"report", "--det", "@x.tsv", "--det", "@y.tsv", "@run.log"},
           "--det given twice",
           usage},
          {{"report", "--det=@x.tsv", "--det=@y.tsv", "@run.log"}, "--det given twice", usage},
          {{"report", "--json", "@x.tsv", "--js=@y.tsv", "@run.log"}, "--json given twice", usage},
          {{"report", "--threads", "1", "--threads", "2", "@run.log"},
           "--threads given twice",
           usage},
          {{"report", "--lab", "x", "@run.log"},
           "ambiguous option --lab (--labels, --label)",
           usage},
          {{"report", "--colour=red", "@run.log"}, "unknown option --colour", usage},
          {{"report", "-x", "@run.log"}, "unknown option -x", usage},
          {{"report", "--json"}, "--json needs a value", usage},
          {{"report", "--help=x"}, "--help takes no value", usage},
      },
      {"x.tsv", "y.tsv"});
  // The options come before the logs: after one, every word is a log.
  const Outcome late = run(dir(), {"report", "@run.log", "--det", "@x.tsv"}, {"x.tsv"});
  // Status 2, not 1: the command line itself is well formed, but "--det" is now the name of a log
  // that cannot be read. x.tsv would exist had it been taken as an option.
  EXPECT_EQ(late.exit_code, 2);
  EXPECT_NE(late.errors.find("cannot read --det"), std::string::npos) << late.errors;
  EXPECT_EQ(late.files, std::vector<std::string>{"(none)"});
  const Outcome help = run(dir(), {"report", "--he"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.output.starts_with(usage)) << help.output;
}

// Here "--l" is enough for --label, while report refuses even "--lab", which its --labels also
// fits.
TEST_F(EvalOptions, DetFormsAndRefusals) {
  // A --label names the DET file after it; the options may stand anywhere among the files.
  expect_same({{"det", "--html", "@both.html", "--label", "A", "@a.tsv", "--label", "B", "@b.tsv"},
               {{"det", "--html=@both.html", "--label=A", "@a.tsv", "--lab", "B", "@b.tsv"},
                {"det", "--label", "A", "@a.tsv", "--html", "@both.html", "--l=B", "@b.tsv"},
                {"det", "--label", "A", "@a.tsv", "--label", "B", "@b.tsv", "--htm=@both.html"}},
               {"both.html"}});
  const std::string usage = "usage: qor4_eval det ";
  // A label must be followed by its file before the next label or the end of the line; the two
  // --label refusals cover one case each.
  expect_refused(
      {
          {{"det", "--html", "@p.html", "--html=@q.html", "@a.tsv"}, "--html given twice", usage},
          {{"det", "--html", "@p.html", "--label", "A", "--label", "B", "@a.tsv"},
           "--label A names no DET file: another --label follows it",
           usage},
          {{"det", "--html", "@p.html", "@a.tsv", "--label", "A"},
           "--label A names no DET file: none follows it",
           usage},
          {{"det", "--html", "@p.html", "--colour", "@a.tsv"}, "unknown option --colour", usage},
          {{"det", "@a.tsv"}, "det needs --html OUT.html", usage},
          {{"det", "--html", "@p.html"}, "det needs a DET file", usage},
      },
      {"p.html", "q.html"});
}

TEST_F(EvalOptions, PlanFormsAndRefusals) {
  // "--se" and "--su" are as short as these names can get, since "--s" fits both and is refused
  // below. c.conf and r.log carry no "@" and are not created by the test: plan must end 0 with the
  // names alone.
  expect_same({{"plan", "--images", "@img", "--templates", "@tpl", "--config", "c.conf", "--log",
                "r.log", "--pairs", "mated+1", "--seed", "7", "--subject", "/([ab])/"},
               {{"plan", "--images=@img", "--templates=@tpl", "--config=c.conf", "--log=r.log",
                 "--pairs=mated+1", "--seed=7", "--subject=/([ab])/"},
                {"plan", "--im", "@img", "--te", "@tpl", "--co", "c.conf", "--lo", "r.log", "--p",
                 "mated+1", "--se", "7", "--su", "/([ab])/"}},
               {"tpl"}});
  const Words usual = {"--images", "@img", "--templates", "@tpl", "--config", "c", "--log", "l"};
  // Puts `extra` before the usual options, each of which is given once, so a repeat comes from
  // `extra`: with({"--images=@img"}) is refused when the usual --images follows. The line with a
  // stray operand is written out in full because that word has to come last.
  const auto with = [&usual](const Words& extra) {
    Words words = {"plan"};
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(), usual.begin(), usual.end());
    return words;
  };
  const std::string usage = "usage: qor4_eval plan ";
  expect_refused(
      {
          {with({"--pairs", "all", "--pairs=mated"}), "--pairs given twice", usage},
          {with({"--images=@img"}), "--images given twice", usage},
          {with({"--s", "1"}), "ambiguous option --s (--seed, --subject)", usage},
          {with({"--colour"}), "unknown option --colour", usage},
          {{"plan", "--images"}, "--images needs a value", usage},
          {{"plan", "--images", "@img", "--templates", "@tpl", "--config", "c", "--log", "l",
            "extra"},
           "no operand is taken: extra",
           usage},
      },
      {"tpl"});
}

TEST_F(EvalOptions, TheCommandComesAfterTheProgramsOwnOptions) {
  const Outcome help = run(dir(), {"--he"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.output.starts_with("usage: qor4_eval plan ")) << help.output;
  // "--" ends the program's own options, and the word after it is still read as the command.
  const Outcome report = run(dir(), {"--", "report", "@run.log"}, {});
  EXPECT_EQ(report.exit_code, 0) << report.errors;
  // These lines fail before any command is reached, so the message has no command in its prefix
  // and the usage is the program's own, which begins with plan's line, even where the word report
  // follows.
  for (const auto& [words, message] : std::vector<std::pair<Words, std::string>>{
           {{"--colour", "report", "@run.log"}, "qor4_eval: unknown option --colour\n"},
           {{"--help", "--help"}, "qor4_eval: --help given twice\n"},
           {{"reprot", "@run.log"}, "qor4_eval: unknown command reprot\n"}}) {
    const Outcome refused = run(dir(), words, {});
    EXPECT_EQ(refused.exit_code, 1) << message;
    EXPECT_TRUE(refused.errors.starts_with(message + "usage: qor4_eval plan ")) << refused.errors;
  }
}

}  // namespace
}  // namespace qor4::eval
