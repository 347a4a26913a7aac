// The steps of one run as one process makes them: each opens, uses and closes its file, and
// nothing is remembered between steps. Both programs run their step order over these.
#pragma once

#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/result_log.h"
#include "shared/run_paths.h"
#include "shared/run_steps.h"
#include "shared/status.h"
#include "shared/template_record.h"

namespace qor4 {

struct ProcessSteps {
  const RunPaths& paths;
  ImageWorkspace& workspace;

  [[nodiscard]] ExitStatus configuration() const { return check_configuration(paths); }
  ExitStatus image(GrayLevel& level) const {
    return measure_image(paths.imagefile, workspace, level);
  }
  ExitStatus stored_template(float& value) const {
    return read_template(paths.templatefile, value);
  }
  // A process has nothing to record before its effects.
  static constexpr bool before_effects() { return true; }
  [[nodiscard]] ExitStatus new_template(float mean) const {
    return write_template(paths.templatefile, mean);
  }
  [[nodiscard]] ExitStatus log_line(const LogLine& line) const {
    return append_log_line(paths.outputfile, line);
  }
};

}  // namespace qor4
