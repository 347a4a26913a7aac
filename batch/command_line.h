// qor4_batch's command line: the replay (the default), or the `measure` or `check` subcommand.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "batch/batch_run.h"
#include "batch/check_command.h"
#include "batch/measure_command.h"

namespace qor4::batch {

struct Command {
  enum class Kind : std::uint8_t { run, measure, check, help, version, usage_error };
  Kind kind = Kind::usage_error;
  BatchOptions run;
  MeasureOptions measure;
  CheckOptions check;
  std::string error;  // for usage_error
};

// `arguments` are argv[1]...; `default_jobs` stands for an absent --jobs.
Command parse_command_line(std::span<const char* const> arguments, unsigned default_jobs);

// SLURM_CPUS_PER_TASK when it holds a positive count (`slurm_cpus` is its value, or null), else the
// CPUs this process may run on.
unsigned default_job_count(const char* slurm_cpus);

std::string_view usage_text();

}  // namespace qor4::batch
