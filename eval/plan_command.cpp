/*
 * Runs the plan command from its arguments to the written manifest, stopping at the first step
 * that fails with a message and an exit status. Checks that need no output come first: nothing is
 * created until the options, images and paths have passed, and the manifest is begun last. The
 * image list and the paths planned from it feed the grouping, the folders, the warnings and the
 * lines.
 */
#include "eval/plan_command.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "eval/eval_io.h"
#include "eval/image_tree.h"
#include "eval/output_block.h"
#include "eval/plan_line.h"
#include "eval/plan_manifest.h"
#include "eval/plan_options.h"
#include "eval/plan_pairs.h"
#include "eval/plan_paths.h"
#include "eval/plan_warnings.h"
#include "eval/subjects.h"
#include "eval/usage_texts.h"

namespace qor4::eval {

namespace {

constexpr int kExitRefused = kExitUnreadable;  // an input or output that cannot be used

}  // namespace

int run_plan(std::span<const char* const> arguments, int out_fd, int err_fd) {
  PlanOptions options;
  std::string error;
  if (!parse_plan_options(arguments, options, error)) {
    complain_to(err_fd, "plan", error);
    static_cast<void>(write_text(err_fd, plan_usage()));
    return kExitUsage;
  }
  if (options.help) {
    OutputBlock out{out_fd};
    // Help that was asked for goes to the output, unlike the usage text after an error, and counts
    // as done only once it is flushed.
    return append(out, plan_usage()) && flush(out) ? 0 : kExitRefused;
  }
  std::string first_line;
  if (!plan_first_line(arguments, first_line, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  SubjectRule rule;
  if (!make_subject_rule(options.subject, options.labels, rule, error)) {
    complain_to(err_fd, "plan", error);
    // With no subject rule given, the failure is a refused input (2); with one, it is bad usage
    // (1).
    return options.subject.empty() ? kExitRefused : kExitUsage;
  }

  std::vector<std::string> below;
  if (!list_images(options.images, below, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  if (below.empty()) {
    complain_to(err_fd, "plan", "no image (.tif or .tiff) under " + options.images);
    return kExitRefused;
  }
  // Image numbers must stay below kNoSubject, which is kept to mean that there is none.
  if (below.size() >= kNoSubject) {
    complain_to(err_fd, "plan",
                "more than " + std::to_string(kNoSubject - 1) + " images under " + options.images);
    return kExitRefused;
  }
  const PlannedFiles files = planned_files(options, below);
  if (!manifest_holds_paths(options, files, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  SubjectGroups groups;
  // Matching every pair needs no subjects, so the groups then stay empty.
  if (options.pairs != Pairs::all) {
    groups = group_subjects(rule, files.images);
    if (const std::size_t none = below.size() - groups.with_subject.size(); none > 0) {
      complain_to(err_fd, "plan",
                  std::to_string(none) + " of the images have no subject: they are enrolled, " +
                      "not matched");
    }
  }
  // Folders are made after the path checks, so a refused path leaves none behind.
  if (!make_template_folders(options, below, err_fd, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }

  for (const std::string& warning : plan_warnings(plan_facts(options, rule, below, files))) {
    complain_to(err_fd, "plan", warning);
  }
  OutputBlock out{out_fd};
  std::uint64_t matchings = 0;
  if (!append(out, first_line) || !write_plan_lines(options, files, groups, out, matchings)) {
    complain_to(err_fd, "plan",
                std::string("cannot write the manifest: ") + std::strerror(out.error_number));
    return kExitRefused;
  }
  // The counts are reported after the writing has succeeded, so they describe a manifest that was
  // written.
  complain_to(
      err_fd, "plan",
      std::to_string(below.size()) + " enrolments, " + std::to_string(matchings) + " matchings");
  return 0;
}

int run_plan(std::span<const char* const> arguments) {
  return run_plan(arguments, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace qor4::eval
