// The four paths a run is given, in the order of the command line.
#pragma once

namespace qor4 {

// Used as given: never copied, shortened or normalised.
struct RunPaths {
  const char* imagefile = "";
  const char* templatefile = "";
  const char* configfile = "";
  const char* outputfile = "";
};

}  // namespace qor4
