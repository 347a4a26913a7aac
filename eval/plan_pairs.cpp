/*
 * Numbers the subjects and draws up one probe's list of templates. group_subjects gives each image
 * with a subject a place, its index in with_subject, and keeps each subject's members as ascending
 * places. mated_templates works on places throughout and turns them back into images only as it
 * writes the list.
 */
#include "eval/plan_pairs.h"

#include <optional>
#include <unordered_map>

#include "eval/pair_draw.h"

namespace qor4::eval {

SubjectGroups group_subjects(const SubjectRule& rule, const std::vector<std::string>& paths) {
  SubjectGroups groups;
  std::unordered_map<std::string, std::uint32_t> ids;
  groups.subject.assign(paths.size(), kNoSubject);
  groups.place.assign(paths.size(), kNoSubject);
  for (std::uint32_t image = 0; image < paths.size(); ++image) {
    const std::optional<std::string> name = subject_of(rule, paths[image]);
    if (!name) {
      continue;
    }
    // A new name gets the count of names so far as its id, so ids run 0, 1, 2 and index `members`.
    const auto [at, added] = ids.try_emplace(*name, static_cast<std::uint32_t>(ids.size()));
    if (added) {
      groups.members.emplace_back();
    }
    groups.subject[image] = at->second;
    groups.place[image] = static_cast<std::uint32_t>(groups.with_subject.size());
    groups.members[at->second].push_back(groups.place[image]);
    groups.with_subject.push_back(image);
  }
  return groups;
}

void mated_templates(const SubjectGroups& groups, const PlanOptions& options, std::uint32_t probe,
                     std::vector<std::uint32_t>& drawn, std::vector<std::uint32_t>& templates) {
  templates.clear();
  if (groups.subject[probe] == kNoSubject) {
    return;
  }
  const std::vector<std::uint32_t>& own = groups.members[groups.subject[probe]];
  drawn.clear();
  if (options.pairs == Pairs::mated_plus) {
    SplitMix64 generator = probe_generator(options.seed, probe);
    const auto others = static_cast<std::uint32_t>(groups.with_subject.size() - own.size());
    draw_distinct(generator, options.non_mated, others, drawn);
    // The k-th image of another subject is at place k + (own places before it).
    std::size_t skipped = 0;
    // `skipped` never goes back, so the ranks must come in ascending order. With own places 1 and
    // 3 among six, ranks 0, 1, 2, 3 become places 0, 2, 4, 5.
    for (std::uint32_t& rank : drawn) {
      while (skipped < own.size() && own[skipped] <= rank + skipped) {
        ++skipped;
      }
      rank += static_cast<std::uint32_t>(skipped);
    }
  }
  // Merge the two lists of places, leaving out the probe's own.
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < own.size() || b < drawn.size()) {
    std::uint32_t place = 0;
    // The two lists share no place, so no template is listed twice, and merging them in ascending
    // order keeps the images in order.
    if (b == drawn.size() || (a < own.size() && own[a] < drawn[b])) {
      place = own[a++];
    } else {
      place = drawn[b++];
    }
    if (place != groups.place[probe]) {
      templates.push_back(groups.with_subject[place]);
    }
  }
}

}  // namespace qor4::eval
