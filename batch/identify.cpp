#include "batch/identify.h"

#include <sys/vfs.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "batch/file_role.h"
#include "batch/own_descriptors.h"
#include "batch/report_file_uses.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// The folder of `path` as a C string in `folder` ("." for a bare name), without memory of its own
// (a measuring thread has no way to report a failed allocation): false when its name is empty,
// "." or "..", or the folder's path does not fit.
bool folder_of(std::string_view path, std::array<char, PATH_MAX>& folder) {
  const PathParts parts = split_path(path);
  if (parts.name.empty() || parts.name == "." || parts.name == ".." ||
      parts.folder.size() >= folder.size()) {
    return false;
  }
  parts.folder.copy(folder.data(), parts.folder.size());
  folder.at(parts.folder.size()) = '\0';
  return true;
}

// The most room a chunk's lines may take on a filesystem: each log line's bytes and a block more,
// three blocks (its data, a folder's, an extent's) and an inode for each enrolment.
struct RoomNeeded {
  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t files = 0;
};
RoomNeeded room_needed(std::span<const RunLine> lines) {
  constexpr std::uint64_t kLogLineBeyondPaths = 64;  // verb, status, score, separators
  RoomNeeded needed;
  for (const RunLine& line : lines) {
    if (!line.well_formed) {
      continue;
    }
    const RunPaths& paths = line.paths;
    needed.bytes += std::strlen(paths.imagefile) + std::strlen(paths.templatefile) +
                    std::strlen(paths.configfile) + std::strlen(paths.outputfile) +
                    kLogLineBeyondPaths;
    needed.blocks += 1;
    if (line.verb == Verb::enroll) {
      needed.blocks += 3;
      needed.files += 1;
    }
  }
  return needed;
}

// Whether the filesystem holding `path` has that room twice over, and 64 MiB more.
bool has_room(const char* path, const RoomNeeded& needed) {
  constexpr std::uint64_t kMore = std::uint64_t{64} << 20;
  struct statfs filesystem {};
  if (sys::path_filesystem_status(path, filesystem) != 0 || filesystem.f_bsize <= 0) {
    return false;
  }
  const auto block = static_cast<std::uint64_t>(filesystem.f_bsize);
  const auto available = static_cast<std::uint64_t>(filesystem.f_bavail);
  const std::uint64_t room = available > UINT64_MAX / block ? UINT64_MAX : available * block;
  if (room / 2 < needed.bytes + needed.blocks * block + kMore / 2) {
    return false;
  }
  // A filesystem without a count of inodes (f_files 0) has no such limit.
  return filesystem.f_files == 0 ||
         static_cast<std::uint64_t>(filesystem.f_ffree) >= 2 * needed.files + 1024;
}

}  // namespace

PathIdentity identify_path(const char* path) {
  PathIdentity identity;
  struct stat file {};
  if (sys::link_status(path, file) == 0) {
    if (S_ISLNK(file.st_mode) && sys::path_status(path, file) != 0) {
      return identity;  // a link to nothing: an open that creates makes its target, anywhere
    }
    identity.kind = PathIdentity::Kind::file;
    identity.regular = S_ISREG(file.st_mode);
    identity.directory = S_ISDIR(file.st_mode);
    identity.key = key_of(file);
    identity.size = file.st_size;
    return identity;
  }
  if (errno != ENOENT) {
    return identity;
  }
  std::array<char, PATH_MAX> folder{};
  const std::string_view whole(path);
  if (!folder_of(whole, folder)) {
    return identity;
  }
  struct stat parent {};
  if (sys::path_status(folder.data(), parent) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      identity.kind = PathIdentity::Kind::never;
    }
    return identity;
  }
  if (!S_ISDIR(parent.st_mode)) {
    identity.kind = PathIdentity::Kind::never;
    return identity;
  }
  identity.kind = PathIdentity::Kind::missing;
  identity.key = key_of(parent);
  identity.name = split_path(whole).name;
  return identity;
}

std::vector<dev_t> roomy_devices(std::span<const RunLine> lines, const ChunkPaths& paths,
                                 std::span<const PathIdentity> identities) {
  std::vector<dev_t> looked_at;
  std::vector<dev_t> roomy;
  const RoomNeeded needed = room_needed(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t written = paths.of_line[i][ChunkPaths::kTemplate];
    if (written == ChunkPaths::kNone || lines[i].verb != Verb::enroll) {
      continue;
    }
    const PathIdentity& identity = identities[written];
    const bool on_device =
        identity.kind == PathIdentity::Kind::file || identity.kind == PathIdentity::Kind::missing;
    if (!on_device ||
        std::find(looked_at.begin(), looked_at.end(), identity.key.device) != looked_at.end()) {
      continue;
    }
    looked_at.push_back(identity.key.device);
    std::array<char, PATH_MAX> folder{};
    const char* path = paths.distinct[written];
    if (identity.kind == PathIdentity::Kind::missing) {
      if (!folder_of(path, folder)) {
        continue;
      }
      path = folder.data();
    }
    if (has_room(path, needed)) {
      roomy.push_back(identity.key.device);
    }
  }
  return roomy;
}

bool gather_chunk_paths(std::span<const RunLine> lines, ChunkPaths& paths) {
  paths.of_line.assign(
      lines.size(), {ChunkPaths::kNone, ChunkPaths::kNone, ChunkPaths::kNone, ChunkPaths::kNone});
  paths.distinct.clear();
  PathMap<std::size_t> index;
  const RunLine* previous = nullptr;  // the run line before, whose paths are looked up already
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RunLine& line = lines[i];
    if (!line.well_formed) {
      continue;
    }
    for (std::size_t role = 0; role < 4; ++role) {
      const char* path = path_in_role(line.paths, kLinePathRoles.at(role));
      if (previous != nullptr &&
          std::strcmp(path, path_in_role(previous->paths, kLinePathRoles.at(role))) == 0) {
        paths.of_line[i][role] =
            paths.of_line[static_cast<std::size_t>(previous - lines.data())][role];
        continue;
      }
      const auto [found, added] = index.try_emplace(path, paths.distinct.size());
      if (added) {
        if (names_own_descriptor(path)) {
          return false;
        }
        paths.distinct.push_back(path);
      }
      paths.of_line[i][role] = found->second;
    }
    previous = &line;
  }
  return true;
}

}  // namespace qor4::batch
