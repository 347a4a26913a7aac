/*
 * Maps inputs to paths under the fix folder in input order, with target i belonging to input i,
 * and marks those that must not be written. When two inputs share a place, the earlier one keeps
 * it.
 */
#include "inspect/fix_plan.h"

#include <set>
#include <system_error>

namespace qor4::inspect {

std::vector<FixTarget> plan_fix_targets(const std::vector<Input>& inputs,
                                        const std::filesystem::path& dir) {
  std::vector<FixTarget> targets(inputs.size());
  std::set<std::filesystem::path> taken;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Normalised so that different spellings of one place meet in the set: "out/a/../x.tif"
    // becomes "out/x.tif".
    const std::filesystem::path output = (dir / inputs[i].relative).lexically_normal();
    targets[i].output = output.string();
    // With an error code, equivalent() returns false instead of throwing when the copy does not
    // exist yet.
    std::error_code error;
    if (!taken.insert(output).second) {
      targets[i].conflict = "another input already has its copy at " + output.string();
    } else if (std::filesystem::equivalent(output, inputs[i].path, error)) {
      targets[i].conflict = "the copy would replace the original";
    }
  }
  return targets;
}

}  // namespace qor4::inspect
