// enroll_qor4 imagefile templatefile configfile outputfile
// Derives a template from one image and appends the enrolment line to the result log.
#include "enroll/enrolment.h"
#include "shared/process_steps.h"
#include "shared/run_steps.h"

int main(int argc, char* argv[]) {
  qor4::RunPaths paths;
  // Static: zero at start, no allocation, and too large for the stack.
  static qor4::ImageWorkspace image_workspace;

  qor4::ExitStatus status = qor4::check_arguments(argc, argv, "enroll_qor4", paths);
  if (status == qor4::ExitStatus::ok) {
    qor4::ProcessSteps steps{paths, image_workspace};
    status = qor4::run_enrolment(paths, steps).status;
  }
  return qor4::to_exit_code(status);
}
