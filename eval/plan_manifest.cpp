/*
 * Writes the enrolment lines and then the match lines of a plan into one OutputBlock. The
 * enrolment loop also builds each template's tail, which the second loop picks by image index. A
 * failed append returns false at once, without the flush and with `matchings` possibly short of
 * the lines appended, so the count holds only when the result is true.
 */
#include "eval/plan_manifest.h"

#include <string>
#include <vector>

namespace qor4::eval {

bool write_plan_lines(const PlanOptions& options, const PlannedFiles& files,
                      const SubjectGroups& groups, OutputBlock& out, std::uint64_t& matchings) {
  // Each line is two copies: the probe's head and the template's tail.
  const std::string rest = "\t" + options.config + "\t" + options.log + "\n";
  std::vector<std::string> tails;
  tails.reserve(files.images.size());
  for (std::size_t image = 0; image < files.images.size(); ++image) {
    tails.push_back(files.templates[image] + rest);
    if (!append(out, "enroll\t") || !append(out, files.images[image]) || !append(out, "\t") ||
        !append(out, tails.back())) {
      return false;
    }
  }
  const auto count = static_cast<std::uint32_t>(files.images.size());
  std::vector<std::uint32_t> drawn;
  std::vector<std::uint32_t> templates;
  matchings = 0;
  for (std::uint32_t probe = 0; probe < count; ++probe) {
    const std::string head = "match\t" + files.images[probe] + "\t";
    if (options.pairs == Pairs::all) {
      for (std::uint32_t other = 0; other < count; ++other) {
        if (other != probe && !(append(out, head) && append(out, tails[other]))) {
          return false;
        }
      }
      // Three images give 3 x 2 = 6 matchings. With no image the loop body does not run, so count
      // - 1 cannot wrap.
      matchings += count - 1;
      continue;
    }
    mated_templates(groups, options, probe, drawn, templates);
    for (const std::uint32_t other : templates) {
      if (!append(out, head) || !append(out, tails[other])) {
        return false;
      }
    }
    matchings += templates.size();
  }
  return flush(out);
}

}  // namespace qor4::eval
