// The manifest's first line: plan's command line, each argument as a POSIX shell reads it back
// (shell_words.h), written by plan and read back by report for the subject rule it gave.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qor4::eval {

inline constexpr std::string_view kPlanWords = "qor4_eval plan";
inline constexpr std::string_view kPlanLinePrefix = "# qor4_eval plan";

// "# qor4_eval plan" and `arguments` (the words after plan), with its LF. False with `error`
// when an argument cannot be written as a shell word.
bool plan_first_line(std::span<const char* const> arguments, std::string& line, std::string& error);

// The subject rule plan was given, read back from a manifest's first line.
struct PlannedRule {
  bool found = false;  // the line is plan's
  std::string subject;
  std::string labels;
};
// Reads `first_line` (without its LF); a line that is not plan's leaves `found` false. False with
// `error` when it is plan's but cannot be read back as plan's options.
bool planned_subject_rule(std::string_view first_line, PlannedRule& planned, std::string& error);

}  // namespace qor4::eval
