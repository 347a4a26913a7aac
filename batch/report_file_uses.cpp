#include "batch/report_file_uses.h"

#include <array>
#include <optional>
#include <string_view>

#include "batch/file_facts.h"
#include "batch/identify.h"
#include "batch/own_descriptors.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"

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

// Tells which of the two files each line's paths name, each distinct path looked at once.
class ReportFileFinder {
 public:
  ReportFileFinder(const std::optional<PathIdentity>& status,
                   const std::optional<PathIdentity>& explain)
      : status_(status), explain_(explain) {}

  // The first of the line's paths that names one of the two files, if any, as line `number`.
  [[nodiscard]] ReportFileUse in_line(const ManifestLine& line, std::uint64_t number) {
    const std::array<std::pair<std::string_view, FileRole>, 4> paths = {{
        {line.config, FileRole::configuration},
        {line.image, FileRole::image},
        {line.template_path, FileRole::template_file},
        {line.log, FileRole::log},
    }};
    for (std::size_t role = 0; role < paths.size(); ++role) {
      const auto& [field, name] = paths.at(role);
      if (field == previous_.at(role)) {
        continue;
      }
      const Named file = which(field);
      if (file != Named::neither) {
        return ReportFileUse{number, name, file == Named::status_file};
      }
      previous_.at(role).assign(field);
    }
    return ReportFileUse{};
  }

 private:
  enum class Named : std::uint8_t { neither, status_file, explain_file };

  Named which(std::string_view field) {
    const auto known = looked_at_.find(field);
    if (known != looked_at_.end()) {
      return known->second;
    }
    path_.assign(field);
    Named file = Named::neither;
    if (!names_own_descriptor(path_.c_str())) {  // such a path opens nothing
      const PathIdentity identity = identify_path(path_.c_str());
      if (status_.has_value() && same_file(identity, *status_)) {
        file = Named::status_file;
      } else if (explain_.has_value() && same_file(identity, *explain_)) {
        file = Named::explain_file;
      }
    }
    if (looked_at_.size() == kMostRemembered) {
      looked_at_.clear();
    }
    looked_at_.emplace(path_, file);
    return file;
  }

  // Distinct paths looked at, remembered up to this many (then forgotten, so that memory stays
  // bounded whatever the manifest's length).
  static constexpr std::size_t kMostRemembered = std::size_t{1} << 16;

  const std::optional<PathIdentity>& status_;
  const std::optional<PathIdentity>& explain_;
  PathMap<Named> looked_at_;
  std::string path_;  // the one looked at, as a C string
  // Per role, the path of the last line looked at: most lines repeat the configuration and the
  // log of the line before, and many its image.
  std::array<std::string, 4> previous_;
};

}  // namespace

std::string writes_own_file_text(std::uint64_t line, const std::string& file, FileRole role) {
  return "line " + std::to_string(line) + " would write the " + file + " (its " + role_name(role) +
         "): stopped before it";
}

bool find_report_file_use(int fd, const std::string& status_file, const std::string& explain_file,
                          ReportFileUse& found) {
  found = ReportFileUse{};
  const std::optional<PathIdentity> status = identity_of(status_file);
  const std::optional<PathIdentity> explain = identity_of(explain_file);
  if (!status.has_value() && !explain.has_value()) {
    return true;
  }
  ReportFileFinder finder(status, explain);
  ManifestReader reader(fd);
  std::string_view line;
  for (std::uint64_t number = 1; found.line == 0; ++number) {
    const ManifestReader::Next next = reader.next(line);
    if (next == ManifestReader::Next::read_failed) {
      return false;
    }
    if (next != ManifestReader::Next::line) {
      break;
    }
    ManifestLine parsed;
    if (parse_manifest_line(line, parsed)) {
      found = finder.in_line(parsed, number);
    }
  }
  return sys::seek_from_start(fd, 0) == 0;
}

}  // namespace qor4::batch
