// qor4_eval plan: the manifest that enrols every image of a folder tree and matches the images
// against the templates, for qor4_batch. The command's order: options, first line, the images,
// their paths, the subjects, the templates' folders, the warnings, the manifest.
#pragma once

#include <span>

namespace qor4::eval {

// Runs `plan` with the arguments after the word plan, the manifest on standard output and the
// messages on standard error; returns the exit status (0, 1 for bad usage, 2 for a refused path,
// an empty or unreadable image folder, a folder that cannot be created, or a failed write).
int run_plan(std::span<const char* const> arguments);

// The same with the manifest written to `out_fd` and the messages to `err_fd`.
int run_plan(std::span<const char* const> arguments, int out_fd, int err_fd);

}  // namespace qor4::eval
