// Enrolment's own rule, which images are accepted as a template, and its order of steps.
#pragma once

#include "shared/gray_level.h"
#include "shared/outcome.h"
#include "shared/result_log.h"
#include "shared/run_paths.h"
#include "shared/run_steps.h"
#include "shared/status.h"

namespace qor4 {

// FAIL when the whole part of the double-precision quotient is a multiple of 21 (and for an image
// without pixels, whose whole part is 0).
Outcome enrolment_outcome(const GrayLevel& level);

// The one order of an enrolment's steps, for the program (ProcessSteps) and the batch (its caching
// steps): configuration, image, then the effects: the template on OK, the log line. The first
// failing step ends the run with its status. `Steps` provides
//   ExitStatus configuration();
//   ExitStatus image(GrayLevel& level);
//   bool before_effects();  // false stops the run before any effect
//   ExitStatus new_template(float mean);
//   ExitStatus log_line(const LogLine& line);
template <typename Steps>
RunEnd run_enrolment(const RunPaths& paths, Steps& steps) {
  GrayLevel level;
  ExitStatus status = run_configuration_and_image(steps, level);
  if (status != ExitStatus::ok) {
    return {status};
  }
  if (!steps.before_effects()) {
    return {ExitStatus::ok, true};
  }
  const Outcome outcome = enrolment_outcome(level);
  if (outcome == Outcome::ok) {
    status = steps.new_template(level.mean);
  }
  if (status == ExitStatus::ok) {
    status = steps.log_line(enrolment_log_line(paths, outcome));
  }
  return {status};
}

}  // namespace qor4
