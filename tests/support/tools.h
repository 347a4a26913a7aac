// Outside programs the tests drive (image writers), found by what they are, not by their name on
// PATH: a machine may have an unrelated program called "convert" first on PATH, and the real one
// further on or under Debian's own name.
#pragma once

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace qor4::test {

struct ToolProbe {
  std::string program;             // what it is, for messages: "ImageMagick's convert"
  std::string name;                // the name the tests' commands call it by
  std::vector<std::string> names;  // names to look for on PATH, in order
  std::string version_arguments;   // shell words that make it say what it is
  // How a line of its answer starts, naming the program: a stand-in that only says the program is
  // missing names it too, but not in the program's own words.
  std::string identity;
  std::string package;  // the Debian package that installs it
};

// The tools the writer tests use.
extern const ToolProbe kImageMagick;
extern const ToolProbe kGraphicsMagick;
extern const ToolProbe kTiffcp;
extern const ToolProbe kRaw2tiff;
extern const ToolProbe kPnmtotiff;
extern const ToolProbe kPnmscale;
extern const ToolProbe kPillow;

// The first executable on PATH, under any of probe.names, whose answer to its version arguments
// (standard output and error together) has a line that starts with probe.identity; "" when there
// is none.
std::string find_tool(const ToolProbe& probe);
// The same over `search_path`, a list of folders separated by ':' as PATH is.
std::string find_tool(const ToolProbe& probe, const std::string& search_path);

// What is missing, for a skip or failure message: the program, its package and what was looked for.
std::string missing_tool_message(const ToolProbe& probe);

// True where a missing tool must fail a test instead of skipping it: QOR4_REQUIRE_WRITER_TOOLS is
// set in the environment (CI sets it).
bool tools_required();

// A scratch folder of links, each under its probe's name to the tool that probe found, put first
// on PATH for the commands run through it: "convert" in a command is then ImageMagick's.
class ToolFolder {
 public:
  explicit ToolFolder(const std::vector<const ToolProbe*>& probes);

  // The messages of the tools not found, joined by "; ", or "" when all were found.
  const std::string& missing() const { return missing_; }
  // True when the shell command exits with 0, run with this folder first on PATH (its output
  // discarded).
  bool run(const std::string& command) const;

 private:
  TempDir folder_;
  std::string missing_;
};

}  // namespace qor4::test
