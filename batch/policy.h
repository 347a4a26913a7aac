// How a batch runs its lines, decided once from its options: the one place that says what a
// journal changes.
#pragma once

#include "batch/batch_run.h"

namespace qor4::batch {

struct Policy {
  unsigned jobs = 1;  // the threads asked for, the caller's own included
  // With a journal every line is recorded before its first effect, so that a resume after a kill
  // runs again only that line and lines without effects: the statuses before a line are out
  // before its record, its log line is written alone, no template is written ahead of its line,
  // and the manifest's bytes are hashed as they are read.
  bool records_lines = false;

  // Consecutive log lines into one kept log go out with one write.
  [[nodiscard]] bool gathers_log_lines() const { return !records_lines; }
  // Enrolments may write their templates on the threads that measured their images.
  [[nodiscard]] bool writes_ahead() const { return !records_lines; }
};

inline Policy policy_of(const BatchOptions& options) {
  return Policy{options.jobs, !options.journal.empty()};
}

}  // namespace qor4::batch
