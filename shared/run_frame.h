// The steps both programs run, each ending the run with its exit status when it fails.
#pragma once

#include <string_view>

#include "gray_level.h"
#include "status.h"

namespace qor4 {

// The four command-line paths, used as given: never copied, shortened or normalised.
struct RunPaths {
  const char* imagefile = "";
  const char* templatefile = "";
  const char* configfile = "";
  const char* outputfile = "";
};

// Exactly four arguments after the program name, or the usage text for `program_name` on standard
// output and ExitStatus::usage.
ExitStatus check_arguments(int argc, const char* const* argv, std::string_view program_name,
                           RunPaths& paths);

// The configuration file must open for reading; its content is never read.
ExitStatus check_configuration(const RunPaths& paths);

// Opens the image, runs the TIFF reader on it and closes it again; on success `level` is the
// gray level of the image it holds.
ExitStatus measure_image(const RunPaths& paths, GrayLevel& level);

}  // namespace qor4
