// Inspects many files at once, on a pool of threads that each own an image workspace (the
// reader's working space and the image store).
#pragma once

#include <ostream>
#include <vector>

#include "inspect/inputs.h"
#include "inspect/inspection_report.h"
#include "inspect/options.h"

namespace qor4::inspect {

// One report per input, in the inputs' order whatever order the threads finish in. With
// `progress`, a count of the files done is kept up to date on `err`.
std::vector<FileReport> inspect_all(const std::vector<Input>& inputs, const Options& options,
                                    bool progress, std::ostream& err);

}  // namespace qor4::inspect
