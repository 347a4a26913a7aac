/*
 * Gathers facts about the images and the log, then turns them into warning texts. plan_facts does
 * the asking, of the subject rule and of the file system; plan_warnings reads nothing but the
 * facts, so its messages can be worked out from a PlanFacts alone.
 */
#include "eval/plan_warnings.h"

#include <sys/stat.h>

#include <optional>
#include <unordered_set>

#include "shared/sys_io.h"

namespace qor4::eval {

PlanFacts plan_facts(const PlanOptions& options, const SubjectRule& rule,
                     const std::vector<std::string>& below, const PlannedFiles& files) {
  PlanFacts facts;
  facts.images = below.size();
  facts.default_rule = options.subject.empty() && options.labels.empty();
  facts.images_folder = options.images;
  facts.log = options.log;
  std::unordered_set<std::string> subjects;
  for (std::size_t image = 0; image < below.size(); ++image) {
    // The rule gets the path as the manifest writes it, not the one below the folder, so an image
    // directly in the --images folder can be named after that folder.
    const std::optional<std::string> subject = subject_of(rule, files.images[image]);
    if (subject.has_value()) {
      ++facts.with_subject;
      // Keeps the last subject that was new, so it is the one subject only when `subjects` ends at
      // 1.
      if (subjects.insert(*subject).second) {
        facts.only_subject = *subject;
      }
    }
    if (below[image].find('/') == std::string::npos) {
      ++facts.images_in_top_folder;
      facts.top_folder_subject = subject.value_or("none");
    }
  }
  facts.subjects = subjects.size();
  struct stat log {};
  // A log that does not exist fails path_status and so counts as holding no lines.
  facts.log_holds_lines = sys::path_status(options.log.c_str(), log) == 0 && log.st_size > 0;
  return facts;
}

std::vector<std::string> plan_warnings(const PlanFacts& facts) {
  std::vector<std::string> warnings;
  const std::string remedy = "give the subject rule with --subject RE or --labels FILE";
  // A single image with a subject gives no warning, since it has nothing to be compared with.
  if (facts.with_subject > 1 && facts.subjects == 1) {
    warnings.push_back("warning: the " + std::to_string(facts.with_subject) +
                       " images with a subject all have one (" + facts.only_subject +
                       "): there is no non-mated comparison, so no FMR and no EER; " + remedy);
  }
  // Images in the top folder are counted under any rule, but the message fits the default rule
  // only.
  if (facts.default_rule && facts.images_in_top_folder > 0) {
    warnings.push_back(
        "warning: " + std::to_string(facts.images_in_top_folder) + " of " +
        std::to_string(facts.images) + " images lie directly in " + facts.images_folder +
        ": by the rule, their subject is that folder's own name (" + facts.top_folder_subject +
        "), which is rarely meant; put each subject's images in a folder of its "
        "own, or " +
        remedy);
  }
  if (facts.log_holds_lines) {
    warnings.push_back("warning: the log " + facts.log +
                       " already holds lines: qor4_batch appends: a report of this log would "
                       "count both runs");
  }
  return warnings;
}

}  // namespace qor4::eval
