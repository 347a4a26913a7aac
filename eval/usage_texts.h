// The usage of each qor4_eval command, every option described: what --help prints, and what a
// usage error is followed by.
#pragma once

#include <string_view>

namespace qor4::eval {

std::string_view plan_usage();
std::string_view report_usage();
std::string_view det_usage();

}  // namespace qor4::eval
