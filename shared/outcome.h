// The outcome of a run's acceptance test, and how the result log writes it.
#pragma once

#include <string_view>

namespace qor4 {

enum class Outcome { ok, fail };

constexpr std::string_view outcome_text(Outcome outcome) {
  return outcome == Outcome::ok ? "OK" : "FAIL";
}

}  // namespace qor4
