// match_qor4 imagefile templatefile configfile outputfile
// Compares one image with an enrolled template and appends the matching line to the result log.
#include "match/matching.h"
#include "shared/process_steps.h"
#include "shared/run_steps.h"

int main(int argc, char* argv[]) {
  qor4::RunPaths paths;
  // Static: zero at start, no allocation, and too large for the stack.
  static qor4::ImageWorkspace image_workspace;

  qor4::ExitStatus status = qor4::check_arguments(argc, argv, "match_qor4", paths);
  if (status == qor4::ExitStatus::ok) {
    qor4::ProcessSteps steps{paths, image_workspace};
    status = qor4::run_matching(paths, steps).status;
  }
  return qor4::to_exit_code(status);
}
