/*
 * Turns strings and doubles into JSON tokens ready to place in a document assembled as text.
 */
#include "json_text/json_text.h"

#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace qor4::json_text {

std::string quoted(std::string_view text) {
  return nlohmann::ordered_json(std::string(text))
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string number(double value, int digits) {
  // JSON has no NaN or infinity; %g would print words that parsers reject.
  if (!std::isfinite(value)) {
    return "null";
  }
  std::array<char, 64> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.*g", digits, value);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace qor4::json_text
