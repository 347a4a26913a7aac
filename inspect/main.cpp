// qor4_inspect [--json] [--all-files] [--jobs N] [--fix OUTDIR] PATH...
// Tells, before a data set is run, how enroll_qor4 and match_qor4 will read each image.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "inspect/command.h"
#include "shared/sys_io.h"

int main(int argc, char* argv[]) {
  if (qor4::sys::open_closed_standard_descriptors() != 0) {
    return qor4::inspect::kUsageOrFailure;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return qor4::inspect::run_command(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
