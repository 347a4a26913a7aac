// The batch's messages on standard error, each one line after "qor4_batch: ".
#pragma once

#include <string>

namespace qor4::batch {

void complain(const std::string& message);

// "<what>: <the text of errno value `error`>", the form of every message about a failed call.
std::string failed(const std::string& what, int error);

}  // namespace qor4::batch
