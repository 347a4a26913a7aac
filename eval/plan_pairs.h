// Which templates each probe is matched against in plan's mated modes: the images grouped by
// subject, and for a probe its subject's other images, with mated+N that many more drawn from
// the images of other subjects (pair_draw.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "eval/plan_options.h"
#include "eval/subjects.h"

namespace qor4::eval {

inline constexpr std::uint32_t kNoSubject = std::numeric_limits<std::uint32_t>::max();

// The images with their subjects: the members of each subject as places in `with_subject`.
struct SubjectGroups {
  std::vector<std::uint32_t> subject;       // per image, kNoSubject when it has none
  std::vector<std::uint32_t> place;         // per image, its place in with_subject
  std::vector<std::uint32_t> with_subject;  // the images that have a subject, in image order
  std::vector<std::vector<std::uint32_t>> members;
};

// Groups the images at `paths` (fewer than kNoSubject) by the subject `rule` gives each.
SubjectGroups group_subjects(const SubjectRule& rule, const std::vector<std::string>& paths);

// The templates the probe at `probe` is matched against in the mated modes, as images in image
// order, written to `templates`; `drawn` is room for the draw.
void mated_templates(const SubjectGroups& groups, const PlanOptions& options, std::uint32_t probe,
                     std::vector<std::uint32_t>& drawn, std::vector<std::uint32_t>& templates);

}  // namespace qor4::eval
