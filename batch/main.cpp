// qor4_batch [-j N] [--journal FILE [--resume]] [--table TABLE]... [--status-file FILE]
//            [--explain FILE] MANIFEST
// qor4_batch check MANIFEST
// qor4_batch measure --shard K/N [-j N] --output TABLE MANIFEST
// Runs a manifest of enrolments and matchings in one process, with the programs' own results.
#include <cstdlib>
#include <span>
#include <string>

#include "batch/batch_run.h"
#include "batch/check_command.h"
#include "batch/command_line.h"
#include "batch/measure_command.h"
#include "batch/messages.h"
#include "qor4_version.h"
#include "shared/sys_io.h"

int main(int argc, char* argv[]) {
  using qor4::batch::Command;
  using qor4::batch::kExitDone;
  using qor4::batch::kExitTrouble;
  using qor4::batch::kExitUsage;
  using qor4::batch::kStandardError;
  using qor4::batch::kStandardOutput;
  if (qor4::sys::open_closed_standard_descriptors() != 0) {
    return kExitTrouble;  // with standard error perhaps closed: nowhere to say it
  }
  const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
  const Command command = qor4::batch::parse_command_line(
      all.subspan(1), qor4::batch::default_job_count(std::getenv("SLURM_CPUS_PER_TASK")));
  switch (command.kind) {
    case Command::Kind::help: {
      const std::string_view text = qor4::batch::usage_text();
      return qor4::sys::write_all(kStandardOutput, text.data(), text.size()) == 0 ? kExitDone
                                                                                  : kExitTrouble;
    }
    case Command::Kind::version: {
      const std::string text = "qor4_batch " + std::string(qor4::kProjectVersion) + "\n";
      return qor4::sys::write_all(kStandardOutput, text.data(), text.size()) == 0 ? kExitDone
                                                                                  : kExitTrouble;
    }
    case Command::Kind::usage_error: {
      const std::string text =
          "qor4_batch: " + command.error + "\n" + std::string(qor4::batch::usage_text());
      static_cast<void>(qor4::sys::write_all(kStandardError, text.data(), text.size()));
      return kExitUsage;
    }
    case Command::Kind::check:
      return qor4::batch::run_check(command.check);
    case Command::Kind::measure:
      return qor4::batch::run_measure(command.measure);
    case Command::Kind::run:
      return qor4::batch::run_batch(command.run);
  }
  return kExitUsage;
}
