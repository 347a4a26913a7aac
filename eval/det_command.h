// qor4_eval det: one page of the DET curves of several DET files (as report --det writes them),
// with each curve's EER and FNMR at FMR <= 1e-3.
#pragma once

#include <span>

namespace qor4::eval {

// qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv ...]
int run_det(std::span<const char* const> arguments);

}  // namespace qor4::eval
