// The qor4_inspect command: options, the inspection of every file, the report and the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qor4::inspect {

inline constexpr int kAllAsMeant = 0;
inline constexpr int kSomeNotAsMeant = 1;  // with --fix: some file got no copy
// A usage error, or a failure of qor4_inspect itself: a path it cannot read, a copy it cannot
// write, or a report that does not reach standard output.
inline constexpr int kUsageOrFailure = 2;

// `arguments` excludes the program name. Reports go to `out`, messages to `err`; `progress` asks
// for a progress indicator on `err` (the caller passes true when it is a terminal; --progress asks
// for it in any case).
int run_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                bool progress);

}  // namespace qor4::inspect
