// What plan warns of on standard error (the manifest is written all the same): a rule that gives
// every image one subject, images the default rule names after the --images folder itself, and
// a log that already holds lines; the facts gathered for it, and its messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eval/plan_options.h"
#include "eval/plan_paths.h"
#include "eval/subjects.h"

namespace qor4::eval {

struct PlanFacts {
  std::uint64_t images = 0;
  std::uint64_t with_subject = 0;          // images the rule gives a subject
  std::uint64_t subjects = 0;              // distinct subjects of the images
  std::string only_subject;                // the subject, when there is one only
  bool default_rule = true;                // neither --subject nor --labels
  std::uint64_t images_in_top_folder = 0;  // images directly in the --images folder
  std::string images_folder;
  std::string top_folder_subject;  // the subject the default rule gives them
  std::string log;
  bool log_holds_lines = false;  // exists and is not empty
};

// The facts of the images at `below` (paths under --images, `files` their manifest paths), the
// subject rule and the log.
PlanFacts plan_facts(const PlanOptions& options, const SubjectRule& rule,
                     const std::vector<std::string>& below, const PlannedFiles& files);

// One message each, without the program's name or a line end.
std::vector<std::string> plan_warnings(const PlanFacts& facts);

}  // namespace qor4::eval
