// qor4_eval plan: the manifest that enrols every image of a folder tree and matches the images
// against the templates, for qor4_batch.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qor4::eval {

// Runs `plan` with the arguments after the word plan, the manifest on standard output and the
// messages on standard error; returns the exit status (0, 1 for bad usage, 2 for a refused path,
// an empty or unreadable image folder, a folder that cannot be created, or a failed write).
int run_plan(std::span<const char* const> arguments);

// The same with the manifest written to `out_fd` and the messages to `err_fd`.
int run_plan(std::span<const char* const> arguments, int out_fd, int err_fd);

// The manifest's first line: "# qor4_eval plan" and the arguments, each as a POSIX shell reads
// it back (shell_words.h).
inline constexpr std::string_view kPlanWords = "qor4_eval plan";
inline constexpr std::string_view kPlanLinePrefix = "# qor4_eval plan";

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
