// The qor4_inspect command line: options, the walk over files and folders, the work spread over
// threads, the report and the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qor4::inspect {

inline constexpr int kAllAsMeant = 0;
inline constexpr int kSomeNotAsMeant = 1;  // with --fix: some file got no copy
inline constexpr int kUsageOrUnreadable = 2;

// `arguments` excludes the program name. Reports go to `out`, messages to `err`; `progress` asks
// for a progress indicator on `err` (the caller passes true only when it is a terminal).
int run_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                bool progress);

}  // namespace qor4::inspect
