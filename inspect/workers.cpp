/*
 * Spreads the files over a task pool and gathers one report per file. Fix targets are planned for
 * the whole list before run_tasks is called; each task then reads, inspects and optionally fixes
 * one file through inspect_one. Tasks take no lock here: each writes the report at its own index
 * and uses its worker's workspace, while an atomic counter feeds the progress line.
 */
#include "inspect/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "inspect/fix_plan.h"
#include "task_pool/task_pool.h"

namespace qor4::inspect {

namespace {

void inspect_one(const Input& input, const Options& options, const FixTarget& target,
                 ImageWorkspace& workspace, FileReport& report) {
  report.path = input.path;
  if (!input.read_error.empty()) {
    report.unreadable = true;
    report.read_error = input.read_error;
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (!read_input(input.path, bytes, report.read_error)) {
    report.unreadable = true;
    return;
  }
  report.found = inspect_bytes(bytes, workspace);
  if (options.fix_dir) {
    report.fix_attempted = true;
    report.fix_output = target.output;
    if (!target.conflict.empty()) {
      report.fix.message = target.conflict;
    } else {
      report.fix = fix_file(report.found, target.output, workspace);
    }
  }
  // The decoded pixels are needed no longer, and many reports may wait to be printed.
  report.found.meant.pixels.clear();
  // clear alone keeps the capacity; this asks for the memory itself to be given back.
  report.found.meant.pixels.shrink_to_fit();
}

void show_progress(std::ostream& err, std::size_t done, std::size_t total) {
  err << "\rinspected " << done << " of " << total << " files" << std::flush;
}

}  // namespace

std::vector<FileReport> inspect_all(const std::vector<Input>& inputs, const Options& options,
                                    bool progress, std::ostream& err) {
  // Sized even without a fix directory, so that targets[i] is valid for every task.
  std::vector<FixTarget> targets(inputs.size());
  if (options.fix_dir) {
    targets = plan_fix_targets(inputs, *options.fix_dir);
  }
  std::vector<FileReport> reports(inputs.size());
  std::atomic<std::size_t> done{0};
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  // 8 cores and 3 files give 3 workers; an empty list still gives 1.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(
      options.jobs != 0 ? options.jobs : cores, std::max<std::size_t>(1, inputs.size())));
  std::vector<std::unique_ptr<ImageWorkspace>> workspaces(workers);
  const auto inspect_input = [&](unsigned worker, std::size_t i) {
    // Created on the worker's first task and reused for its later files.
    if (!workspaces[worker]) {
      workspaces[worker] = std::make_unique<ImageWorkspace>();
    }
    inspect_one(inputs[i], options, targets[i], *workspaces[worker], reports[i]);
    // Counted last, so a file shows as done only once its report is complete.
    ++done;
  };
  const auto show_until_done = [&] {
    if (!progress) {
      return;
    }
    while (done.load() < inputs.size()) {
      show_progress(err, done.load(), inputs.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    show_progress(err, inputs.size(), inputs.size());
    err << "\n";
  };
  task_pool::run_tasks(workers, inputs.size(), inspect_input, show_until_done);
  return reports;
}

}  // namespace qor4::inspect
