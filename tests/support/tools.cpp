/*
 * Identifies outside programs by running them and reading what they say. find_tool tries a probe's
 * names over the folders of a search path, runs each executable it meets through the shell and
 * takes the first that answers with the probe's identity. ToolFolder does this for a list of
 * probes and links what it finds into a scratch folder that run() puts first on PATH. Check
 * missing() before run(): a tool without a link would be looked up on the ordinary PATH.
 */
#include "tests/support/tools.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace qor4::test {

const ToolProbe kImageMagick{.program = "ImageMagick's convert",
                             .name = "convert",
                             .names = {"convert", "convert-im6.q16"},
                             .version_arguments = "-version",
                             .identity = "Version: ImageMagick",
                             .package = "imagemagick"};
const ToolProbe kGraphicsMagick{.program = "GraphicsMagick's gm",
                                .name = "gm",
                                .names = {"gm"},
                                .version_arguments = "version",
                                .identity = "GraphicsMagick ",
                                .package = "graphicsmagick"};
// libtiff's tools print their usage, which starts with the library's version, when called bare.
const ToolProbe kTiffcp{.program = "libtiff's tiffcp",
                        .name = "tiffcp",
                        .names = {"tiffcp"},
                        .version_arguments = "",
                        .identity = "LIBTIFF, Version",
                        .package = "libtiff-tools"};
const ToolProbe kRaw2tiff{.program = "libtiff's raw2tiff",
                          .name = "raw2tiff",
                          .names = {"raw2tiff"},
                          .version_arguments = "",
                          .identity = "LIBTIFF, Version",
                          .package = "libtiff-tools"};
const ToolProbe kPnmtotiff{.program = "Netpbm's pnmtotiff",
                           .name = "pnmtotiff",
                           .names = {"pnmtotiff"},
                           .version_arguments = "-version",
                           .identity = "pnmtotiff: Using libnetpbm from Netpbm",
                           .package = "netpbm"};
const ToolProbe kPnmscale{.program = "Netpbm's pnmscale",
                          .name = "pnmscale",
                          .names = {"pnmscale"},
                          .version_arguments = "-version",
                          .identity = "pnmscale: Using libnetpbm from Netpbm",
                          .package = "netpbm"};
// Where Pillow is absent the import fails with a traceback, none of whose lines starts with
// "Pillow ", so the search moves on to the next python3.
const ToolProbe kPillow{.program = "Python 3 with Pillow",
                        .name = "python3",
                        .names = {"python3"},
                        .version_arguments = "-c 'import PIL; print(\"Pillow\", PIL.__version__)'",
                        .identity = "Pillow ",
                        .package = "python3-pil"};

namespace {

// `text` as one single-quoted shell word.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Everything `command` writes to standard output and error, through the shell.
std::string shell_output(const std::string& command) {
  // NOLINTNEXTLINE(cert-env33-c): the command is a fixed tool line with a found path quoted in.
  FILE* pipe = ::popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string output;
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    output.append(buffer.data(), n);
  }
  ::pclose(pipe);
  // The exit status is not used, so a tool that prints its usage and exits non-zero can still be
  // recognised.
  return output;
}

std::vector<std::string> folders_of(const std::string& search_path) {
  std::istringstream list(search_path);
  std::vector<std::string> folders;
  for (std::string folder; std::getline(list, folder, ':');) {
    // An empty entry, which a shell takes as the current directory, is skipped: "/usr/bin::/bin"
    // gives two folders.
    if (!folder.empty()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

}  // namespace

std::string find_tool(const ToolProbe& probe) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): tests set no variable
  return find_tool(probe, path != nullptr ? path : "");
}

std::string find_tool(const ToolProbe& probe, const std::string& search_path) {
  const std::vector<std::string> folders = folders_of(search_path);
  // The order of names outranks the order of folders: with the real program as both
  // a/convert-im6.q16 and b/convert, the search "a:b" takes b/convert.
  for (const std::string& name : probe.names) {
    for (const std::string& folder : folders) {
      std::string candidate = (std::filesystem::path(folder) / name).string();
      if (::access(candidate.c_str(), X_OK) != 0) {
        continue;
      }
      const std::string answer =
          shell_output(shell_quoted(candidate) + " " + probe.version_arguments);
      // The identity must open a line, though not necessarily the first, so a warning printed
      // ahead of it does no harm, while "convert: ImageMagick is not installed here" does not
      // match.
      if (answer.starts_with(probe.identity) ||
          answer.find("\n" + probe.identity) != std::string::npos) {
        return candidate;
      }
    }
  }
  return {};
}

std::string missing_tool_message(const ToolProbe& probe) {
  std::string names;
  for (const std::string& name : probe.names) {
    names += (names.empty() ? "" : " or ") + name;
  }
  // names.front() requires a probe with at least one name.
  return probe.program + " (Debian package " + probe.package + "): no " + names +
         " on PATH answers `" + probe.names.front() +
         (probe.version_arguments.empty() ? "" : " " + probe.version_arguments) +
         "` with a line starting \"" + probe.identity + "\"";
}

bool tools_required() {
  // Being set is enough: an empty value or "0" counts too.
  return std::getenv("QOR4_REQUIRE_WRITER_TOOLS") != nullptr;  // NOLINT(concurrency-mt-unsafe)
}

ToolFolder::ToolFolder(const std::vector<const ToolProbe*>& probes) {
  for (const ToolProbe* probe : probes) {
    const std::string found = find_tool(*probe);
    if (found.empty()) {
      // Carries on after a miss, so that one message lists everything to install.
      missing_ += (missing_.empty() ? "" : "; ") + missing_tool_message(*probe);
      continue;
    }
    std::error_code error;
    // Links under the probe's name, whatever name the tool was found by: convert may point to
    // /usr/bin/convert-im6.q16. Two probes in one list must not share a name, or the second link
    // fails.
    std::filesystem::create_symlink(found, folder_.path() / probe->name, error);
    if (error) {
      missing_ += (missing_.empty() ? "" : "; ") + probe->name + ": cannot link " + found;
    }
  }
}

bool ToolFolder::run(const std::string& command) const {
  // The assignment is a statement of its own, so the shell already uses the new PATH when it looks
  // up the command. The old PATH stays behind it for programs such as bash that have no link.
  const std::string line = "PATH=" + shell_quoted(folder_.path().string()) + ":\"$PATH\"; " +
                           command + " >/dev/null 2>&1";
  // A command ended by a signal, or a shell that could not be started, gives a non-zero value and
  // so false.
  return std::system(line.c_str()) == 0;  // NOLINT(cert-env33-c): the tests' own tool lines
}

}  // namespace qor4::test
