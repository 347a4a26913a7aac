// The batch's messages on standard error, each one line after "qor4_batch: ".
#pragma once

#include <string>

namespace qor4::batch {

// The batch's exit statuses (its commands' too: check and measure) and its standard streams.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitTrouble = 2;      // the manifest, a journal, a table or an output cannot be used
constexpr int kExitLinesFailed = 5;  // every line was run (or checked); some did not end 0
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

void complain(const std::string& message);

// "<what>: <the text of errno value `error`>", the form of every message about a failed call.
std::string failed(const std::string& what, int error);

}  // namespace qor4::batch
