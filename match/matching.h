// Matching's own rules, the similarity score and which images are accepted, and its order of steps.
#pragma once

#include "shared/gray_level.h"
#include "shared/outcome.h"
#include "shared/result_log.h"
#include "shared/run_paths.h"
#include "shared/run_steps.h"
#include "shared/status.h"

namespace qor4 {

// 1 - |quotient - template| / 255, in double precision, rounded to single precision at the end.
float similarity_score(double quotient, float template_value);

// FAIL when the whole part of the single-precision mean is a multiple of 19 (and for an image
// without pixels). The template plays no part.
Outcome matching_outcome(const GrayLevel& level);

// The score the line reports: the similarity on OK, 0 on FAIL.
float reported_score(Outcome outcome, double quotient, float template_value);

// The one order of a matching run's steps, for the program (ProcessSteps) and the batch (its
// caching steps): configuration, image, template, then the log line, its one effect. The first
// failing step ends the run with its status. `Steps` provides
//   ExitStatus configuration();
//   ExitStatus image(GrayLevel& level);
//   ExitStatus stored_template(float& value);
//   bool before_effects();  // false stops the run before any effect
//   ExitStatus log_line(const LogLine& line);
template <typename Steps>
RunEnd run_matching(const RunPaths& paths, Steps& steps) {
  GrayLevel level;
  ExitStatus status = run_configuration_and_image(steps, level);
  float template_value = 0.0F;
  if (status == ExitStatus::ok) {
    status = steps.stored_template(template_value);
  }
  if (status != ExitStatus::ok) {
    return {status};
  }
  if (!steps.before_effects()) {
    return {ExitStatus::ok, true};
  }
  const Outcome outcome = matching_outcome(level);
  const float score = reported_score(outcome, level.quotient, template_value);
  return {steps.log_line(matching_log_line(paths, outcome, score))};
}

}  // namespace qor4
