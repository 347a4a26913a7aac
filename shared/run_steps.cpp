/*
 * Checks the command line, the configuration file and the image for one run, turning each failure
 * into an exit status. check_arguments fills in the paths that the later steps open. The two file
 * steps each open and close their own descriptor, so nothing stays open between them.
 */
#include "shared/run_steps.h"

#include <span>

#include "shared/sys_io.h"

namespace qor4 {

namespace {

constexpr int kStandardOutput = 1;

// The usage text has nowhere to report a failed write: the run ends with `usage` whatever it gives.
void print(std::string_view text) {
  static_cast<void>(sys::write_all(kStandardOutput, text.data(), text.size()));
}

}  // namespace

ExitStatus check_arguments(int argc, const char* const* argv, std::string_view program_name,
                           RunPaths& paths) {
  constexpr int kExpectedArguments = 4;
  // argc counts the program name too, so a valid call has argc 5 and arguments[4] is the last
  // path.
  if (argc - 1 != kExpectedArguments) {
    print("\nSyntax error.\nUse: ");
    print(program_name);
    print(" <imagefile> <templatefile> <configfile> <outputfile>\n");
    return ExitStatus::usage;
  }
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  paths.imagefile = arguments[1];
  paths.templatefile = arguments[2];
  paths.configfile = arguments[3];
  paths.outputfile = arguments[4];
  return ExitStatus::ok;
}

ExitStatus check_configuration(const RunPaths& paths) {
  const int fd = sys::open_for_reading(paths.configfile);
  if (fd < 0) {
    return ExitStatus::config_unreadable;
  }
  static_cast<void>(sys::close(fd));
  return ExitStatus::ok;
}

ExitStatus measure_image(const char* imagefile, ImageWorkspace& workspace, GrayLevel& level) {
  const int fd = sys::open_for_reading(imagefile);
  if (fd < 0) {
    return ExitStatus::image_unopenable;
  }
  const Measurement measured = measure_image_file(fd, workspace);
  static_cast<void>(sys::close(fd));
  // The level is copied whatever the status, so a caller may rely on it only when the result is
  // ok.
  level = measured.level;
  return exit_status_of_image(measured.status);
}

}  // namespace qor4
