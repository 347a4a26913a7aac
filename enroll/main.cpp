// enroll_qor4 imagefile templatefile configfile outputfile
// Derives a template from one image and appends the enrolment line to the result log.
#include "enrolment.h"
#include "result_log.h"
#include "run_steps.h"
#include "template_record.h"

int main(int argc, char* argv[]) {
  using qor4::ExitStatus;
  qor4::RunPaths paths;
  qor4::GrayLevel level;
  // Static: zero at start, no allocation, and too large for the stack.
  static qor4::ImageWorkspace image_workspace;

  ExitStatus status = qor4::check_arguments(argc, argv, "enroll_qor4", paths);
  if (status == ExitStatus::ok) {
    status = qor4::check_configuration(paths);
  }
  if (status == ExitStatus::ok) {
    status = qor4::measure_image(paths.imagefile, image_workspace, level);
  }
  if (status == ExitStatus::ok) {
    const qor4::Outcome outcome = qor4::enrolment_outcome(level);
    if (outcome == qor4::Outcome::ok) {
      status = qor4::write_template(paths.templatefile, level.mean);
    }
    if (status == ExitStatus::ok) {
      status = qor4::append_enrolment_line(paths, outcome);
    }
  }
  return qor4::to_exit_code(status);
}
