// qor4_eval report: error rates from result logs.
#pragma once

#include <span>

namespace qor4::eval {

// `arguments` are those after "report". Exit status: 0 success, 1 bad usage, 2 a log, manifest,
// statuses or labels file that cannot be read or holds a line it should not (with a message).
int run_report(std::span<const char* const> arguments);

}  // namespace qor4::eval
