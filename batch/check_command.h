// `qor4_batch check`: reads a manifest and the filesystem and says, without writing anything,
// which lines would fail for what can be known before running: malformed lines, configurations
// and images that cannot be opened, images the reader refuses (it measures them), template and
// log folders that do not exist or cannot be written. It cannot foresee FAIL outcomes (an
// enrolment that writes no template, so that a later matching gets 5) or a full disk.
#pragma once

#include <string>

namespace qor4::batch {

struct CheckOptions {
  std::string manifest;  // "-": standard input
};

// Prints LINE<TAB>STATUS<TAB>REASON for each line found to fail, then a count on standard error:
// 0 when it finds nothing, 5 when it does, 2 when the manifest cannot be read or standard output
// cannot be written.
int run_check(const CheckOptions& options);

}  // namespace qor4::batch
