// A template written ahead: an enrolment's own steps run on the thread that measured its image
// (for an enrolment the round's plan lets write ahead, chunk_plan.h), the write's result kept for
// its line to take in turn.
#pragma once

#include <sys/stat.h>

#include "manifest/manifest.h"
#include "shared/image_measure.h"
#include "shared/status.h"

namespace qor4::batch {

// A template write made ahead, for its line to take as the effect of its own step.
struct TemplateWrite {
  bool made = false;  // false: nothing was done (its line writes the template in turn)
  float mean = 0.0F;
  ExitStatus status = ExitStatus::ok;
  int error = 0;
  struct stat file {};  // as the write saw the file (st_mode 0: not seen)
};
// The enrolment's own steps run ahead with `measured`, its image's measurement: when they write
// a template, it is written as the line's step would write it, and its result kept. An open that
// fails has no effect, so it is left for the line (which retries an open that found no free
// descriptor).
TemplateWrite write_ahead(const RunLine& line, const Measurement& measured);

}  // namespace qor4::batch
