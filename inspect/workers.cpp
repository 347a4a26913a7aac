/*
 * Inspects the inputs in parallel and returns their reports in input order. inspect_all sizes the
 * targets and reports before a thread starts; the workers then draw indexes from the shared
 * counter next, so no two touch the same report and no lock is needed. The calling thread at most
 * prints progress, then joins the workers.
 */
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fix_plan.h"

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
  // clear() alone keeps the capacity, so the memory would stay held by the report.
  report.found.meant.pixels.shrink_to_fit();
}

void show_progress(std::ostream& err, std::size_t done, std::size_t total) {
  err << "\rinspected " << done << " of " << total << " files" << std::flush;
}

}  // namespace

std::vector<FileReport> inspect_all(const std::vector<Input>& inputs, const Options& options,
                                    bool progress, std::ostream& err) {
  // Sized even when nothing is to be fixed, because the workers index it for every input.
  std::vector<FixTarget> targets(inputs.size());
  if (options.fix_dir) {
    targets = plan_fix_targets(inputs, *options.fix_dir);
  }
  std::vector<FileReport> reports(inputs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  // With 8 cores, jobs 0 and 3 files, 3 workers start. With no files one still starts, finds index
  // 0 out of range and ends.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(
      options.jobs != 0 ? options.jobs : cores, std::max<std::size_t>(1, inputs.size())));
  std::vector<std::jthread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      const auto workspace = std::make_unique<ImageWorkspace>();
      for (std::size_t i = next++; i < inputs.size(); i = next++) {
        inspect_one(inputs[i], options, targets[i], *workspace, reports[i]);
        // Counted only after the report is filled, so the progress loop cannot end early.
        ++done;
      }
    });
  }
  if (progress) {
    while (done.load() < inputs.size()) {
      show_progress(err, done.load(), inputs.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    show_progress(err, inputs.size(), inputs.size());
    err << "\n";
  }
  // The workers refer to locals of this function, so they must end before it returns.
  threads.clear();  // joins them
  return reports;
}

}  // namespace qor4::inspect
