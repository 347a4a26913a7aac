#include "report_file_uses.h"

#include <array>
#include <optional>
#include <string_view>

#include "file_facts.h"
#include "manifest.h"
#include "own_descriptors.h"
#include "sys_io.h"
#include "write_ahead.h"

namespace qor4::batch {

namespace {

// Whether two identities are one file: the same existing file, or the same name in the same
// folder, where an open would create it.
bool same_file(const PathIdentity& a, const PathIdentity& b) {
  if (a.kind != b.kind || a.key != b.key) {
    return false;
  }
  return a.kind == PathIdentity::Kind::file ||
         (a.kind == PathIdentity::Kind::missing && a.name == b.name);
}

// The identity of a status or explain file's path, none when not asked for or when it cannot be
// told apart (no line is then found to name it here; the lines' writes are still checked as
// they run).
std::optional<PathIdentity> identity_of(const std::string& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  const PathIdentity identity = identify_path(path.c_str());
  if (identity.kind != PathIdentity::Kind::file && identity.kind != PathIdentity::Kind::missing) {
    return std::nullopt;
  }
  return identity;
}

// Distinct paths looked at, remembered up to this many (then forgotten, so that memory stays
// bounded whatever the manifest's length).
constexpr std::size_t kMostRemembered = std::size_t{1} << 16;

}  // namespace

const char* role_name(FileRole role) {
  switch (role) {
    case FileRole::configuration:
      return "configuration";
    case FileRole::image:
      return "image";
    case FileRole::template_file:
      return "template";
    default:
      return "log";
  }
}

bool find_report_file_use(int fd, const std::string& status_file, const std::string& explain_file,
                          ReportFileUse& found) {
  found = ReportFileUse{};
  const std::optional<PathIdentity> status = identity_of(status_file);
  const std::optional<PathIdentity> explain = identity_of(explain_file);
  if (!status.has_value() && !explain.has_value()) {
    return true;
  }
  // Per path looked at: 0 for no file of the two, 1 for the status file, 2 for the explain file.
  PathMap<char> looked_at;
  std::string path;  // the one looked at, as a C string
  const auto which = [&](std::string_view field) {
    const auto known = looked_at.find(field);
    if (known != looked_at.end()) {
      return known->second;
    }
    path.assign(field);
    char file = 0;
    if (!names_own_descriptor(path.c_str())) {  // such a path opens nothing
      const PathIdentity identity = identify_path(path.c_str());
      file = status.has_value() && same_file(identity, *status)     ? 1
             : explain.has_value() && same_file(identity, *explain) ? 2
                                                                     : 0;
    }
    if (looked_at.size() == kMostRemembered) {
      looked_at.clear();
    }
    looked_at.emplace(path, file);
    return file;
  };
  ManifestReader reader(fd);
  std::string_view line;
  // Per role, the path of the last line looked at: most lines repeat the configuration and the
  // log of the line before, and many its image.
  std::array<std::string, 4> previous;
  for (std::uint64_t number = 1; found.line == 0; ++number) {
    const ManifestReader::Next next = reader.next(line);
    if (next == ManifestReader::Next::read_failed) {
      return false;
    }
    if (next != ManifestReader::Next::line) {
      break;
    }
    ManifestLine parsed;
    if (!parse_manifest_line(line, parsed)) {
      continue;
    }
    const std::array<std::pair<std::string_view, FileRole>, 4> paths = {{
        {parsed.config, FileRole::configuration},
        {parsed.image, FileRole::image},
        {parsed.template_path, FileRole::template_file},
        {parsed.log, FileRole::log},
    }};
    for (std::size_t role = 0; role < paths.size() && found.line == 0; ++role) {
      const auto& [field, name] = paths.at(role);
      if (field == previous.at(role)) {
        continue;
      }
      const char file = which(field);
      if (file != 0) {
        found = ReportFileUse{number, name, file == 1};
      }
      previous.at(role).assign(field);
    }
  }
  return sys::seek_from_start(fd, 0) == 0;
}

}  // namespace qor4::batch
