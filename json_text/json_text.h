// JSON values as text, for the tools' documents (qor4_eval report --json, qor4_inspect --json).
#pragma once

#include <string>
#include <string_view>

namespace qor4::json_text {

// `text` as a JSON string written by nlohmann-json: valid UTF-8 whatever its bytes, each invalid
// sequence written as U+FFFD (its replace handler, the cut of Python's errors="replace").
std::string quoted(std::string_view text);

// `value` with `digits` significant digits (%.*g); null when it is not finite. 17 digits read
// back as the same double, 9 as the same float.
std::string number(double value, int digits);

}  // namespace qor4::json_text
