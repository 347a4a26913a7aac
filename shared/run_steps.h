// The steps both programs run, each ending the run with its exit status when it fails.
#pragma once

#include <string_view>

#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/run_paths.h"
#include "shared/status.h"

namespace qor4 {

// How a run's step order ended: with the run's exit status, or stopped by its steps before the
// first effect (a batch that cannot record the line), when `status` means nothing.
struct RunEnd {
  ExitStatus status = ExitStatus::ok;
  bool stopped_before_effects = false;
};

// The steps both orders start with: the configuration, then the image into `level`. ok, or the
// status of the first that failed.
template <typename Steps>
ExitStatus run_configuration_and_image(Steps& steps, GrayLevel& level) {
  const ExitStatus status = steps.configuration();
  return status == ExitStatus::ok ? steps.image(level) : status;
}

// Exactly four arguments after the program name, or the usage text for `program_name` on standard
// output and ExitStatus::usage.
ExitStatus check_arguments(int argc, const char* const* argv, std::string_view program_name,
                           RunPaths& paths);

// The configuration file must open for reading; its content is never read.
ExitStatus check_configuration(const RunPaths& paths);

// Opens the image, measures it in `workspace` and closes it again: image_unopenable when it cannot
// be opened, image_refused when the reader refuses it; on success `level` is its gray level.
ExitStatus measure_image(const char* imagefile, ImageWorkspace& workspace, GrayLevel& level);

}  // namespace qor4
