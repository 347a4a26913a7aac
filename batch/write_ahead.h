// Templates written ahead: the enrolments of a chunk whose template write may be made on the
// measuring thread that measured their image, while the lines before them still run on the
// caller's thread. Every line's uses of a file must come in line order, so such a template is one
// that no line of the chunk uses before it (the uses after it come after the write: its line
// waits for it in turn, and an image measured before it does not count). Files are told apart as
// identify.h tells them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "file_facts.h"
#include "identify.h"
#include "manifest.h"
#include "own_files.h"
#include "status.h"

namespace qor4::batch {

// Which lines write their template ahead (true at their index), given the identities of
// `paths.distinct` and, per distinct configuration, whether it opens (a configuration the lines
// do not write, which opens now, opens at every line's turn).
// `image_ahead`: per line, 1 when its image is measured ahead in this round. A write that may
// take or give back room on its filesystem (a file created, an empty one written, a longer one
// cut) changes which of the chunk's writes a full filesystem stops, so it goes ahead only on a
// device of `roomy_devices`; a record written over a record takes none. A line that names one of
// the batch's own files (`own_files`) where a line may not ends the batch: no template of it or of
// a line after it is written ahead, so that the batch stops before their effects.
std::vector<char> plan_writes_ahead(std::span<const RunLine> lines, const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities,
                                    std::span<const char> configuration_opens,
                                    std::span<const char> image_ahead,
                                    std::span<const dev_t> roomy_devices,
                                    const OwnFiles& own_files);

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
