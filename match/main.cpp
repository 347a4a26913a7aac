// match_qor4 imagefile templatefile configfile outputfile
// Compares one image with an enrolled template and appends the matching line to the result log.
#include "matching.h"
#include "result_log.h"
#include "run_steps.h"
#include "template_record.h"

int main(int argc, char* argv[]) {
  using qor4::ExitStatus;
  qor4::RunPaths paths;
  qor4::GrayLevel level;
  // Static: zero at start, no allocation, and too large for the stack.
  static qor4::ImageWorkspace image_workspace;
  float template_value = 0.0F;

  ExitStatus status = qor4::check_arguments(argc, argv, "match_qor4", paths);
  if (status == ExitStatus::ok) {
    status = qor4::check_configuration(paths);
  }
  if (status == ExitStatus::ok) {
    status = qor4::measure_image(paths.imagefile, image_workspace, level);
  }
  if (status == ExitStatus::ok) {
    status = qor4::read_template(paths.templatefile, template_value);
  }
  if (status == ExitStatus::ok) {
    const qor4::Outcome outcome = qor4::matching_outcome(level);
    const float score = qor4::reported_score(outcome, level.quotient, template_value);
    status = qor4::append_matching_line(paths, outcome, score);
  }
  return qor4::to_exit_code(status);
}
