// The run lines of plan's manifest: an enrolment of every image, then for each probe in image
// order its matchings, against every other template (--pairs all) or those plan_pairs gives.
#pragma once

#include <cstdint>

#include "eval/output_block.h"
#include "eval/plan_options.h"
#include "eval/plan_pairs.h"
#include "eval/plan_paths.h"

namespace qor4::eval {

// Appends the lines to `out` and flushes it, counting the matching lines in `matchings`
// (`groups` is read in the mated modes only). False when a write fails (out.error_number).
bool write_plan_lines(const PlanOptions& options, const PlannedFiles& files,
                      const SubjectGroups& groups, OutputBlock& out, std::uint64_t& matchings);

}  // namespace qor4::eval
