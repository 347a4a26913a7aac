#include "write_ahead.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "enrolment.h"
#include "own_descriptors.h"
#include "sys_io.h"
#include "template_record.h"

namespace qor4::batch {

namespace {

enum Role : std::size_t { kConfiguration = 0, kImage = 1, kTemplate = 2, kLog = 3 };

const char* path_of(const RunPaths& paths, std::size_t role) {
  switch (role) {
    case kConfiguration:
      return paths.configfile;
    case kImage:
      return paths.imagefile;
    case kTemplate:
      return paths.templatefile;
    default:
      return paths.outputfile;
  }
}

// One file, as identify_path tells it apart from the others.
struct FileName {
  PathIdentity::Kind kind = PathIdentity::Kind::file;
  FileKey key;
  std::string_view name;  // empty for an existing file
  bool operator==(const FileName&) const = default;
};
struct FileNameHash {
  std::size_t operator()(const FileName& file) const {
    return FileKeyHash()(file.key) ^ std::hash<std::string_view>()(file.name);
  }
};

// How a chunk's lines use one file.
struct Uses {
  // The enrolment whose template it is, when that is the file's first use.
  std::size_t writer = ChunkPaths::kNone;
  // The first line that writes it (an enrolment's template, a log), kNone for none.
  std::size_t first_write = ChunkPaths::kNone;
};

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
    const std::size_t written = paths.of_line[i][kTemplate];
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
      const char* path = path_of(line.paths, role);
      if (previous != nullptr && std::strcmp(path, path_of(previous->paths, role)) == 0) {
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

namespace {

using FileUses = std::unordered_map<FileName, Uses, FileNameHash>;

FileName name_of(const PathIdentity& identity) {
  return FileName{identity.kind, identity.key, identity.name};
}

// Notes one use of a file by line `line` in `role`. Only the first use decides who may write
// it ahead: every later one comes after that write, which its line waits for in turn.
void note_use(FileUses& uses, const PathIdentity& identity, std::size_t line, std::size_t role,
              bool enrols) {
  const bool writes = role == kLog || (role == kTemplate && enrols);
  const auto [entry, first] = uses.try_emplace(name_of(identity));
  if (first) {
    entry->second.writer = role == kTemplate && enrols ? line : ChunkPaths::kNone;
  }
  if (writes && entry->second.first_write == ChunkPaths::kNone) {
    entry->second.first_write = line;
  }
}

// Each use of each file, in line order and, within a line, in its steps' order: false when a
// path's file is not known (it may be any file).
bool note_uses(std::span<const RunLine> lines, const ChunkPaths& paths,
               std::span<const PathIdentity> identities, FileUses& uses) {
  std::size_t previous = ChunkPaths::kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (paths.of_line[i][0] == ChunkPaths::kNone) {
      continue;
    }
    for (std::size_t role = 0; role < 4; ++role) {
      const std::size_t distinct = paths.of_line[i][role];
      // The configuration, the image or the log of the line before, used again the same way, is
      // no file's first use and writes nothing new (a template may be written this time).
      if (role != kTemplate && previous != ChunkPaths::kNone &&
          paths.of_line[previous][role] == distinct) {
        continue;
      }
      const PathIdentity& identity = identities[distinct];
      if (identity.kind == PathIdentity::Kind::unknown) {
        return false;
      }
      if (identity.kind != PathIdentity::Kind::never) {  // else no line can open it
        note_use(uses, identity, i, role, lines[i].verb == Verb::enroll);
      }
    }
    previous = i;
  }
  return true;
}

// The first line that names a file of `unwritable` in a role that ends the batch (lines.size()
// for none).
std::size_t first_line_ending_batch(const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities,
                                    const UnwritableFiles& unwritable) {
  const auto is = [&](std::size_t index, const std::optional<FileKey>& key) {
    const PathIdentity& identity = identities[index];
    return key.has_value() && identity.kind == PathIdentity::Kind::file && identity.key == *key;
  };
  for (std::size_t i = 0; i < paths.of_line.size(); ++i) {
    const std::array<std::size_t, 4>& of = paths.of_line[i];
    if (of[0] == ChunkPaths::kNone) {
      continue;
    }
    for (const std::size_t index : of) {
      if (is(index, unwritable.status_file) || is(index, unwritable.explain_file)) {
        return i;
      }
    }
    if (is(of[kTemplate], unwritable.manifest) || is(of[kLog], unwritable.manifest)) {
      return i;
    }
  }
  return paths.of_line.size();
}

// Whether a line before `line` writes the file.
bool written_before(const FileUses& uses, const PathIdentity& identity, std::size_t line) {
  const auto found = uses.find(name_of(identity));
  return found != uses.end() && found->second.first_write < line;
}

}  // namespace

std::vector<char> plan_writes_ahead(std::span<const RunLine> lines, const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities,
                                    std::span<const char> configuration_opens,
                                    std::span<const char> image_ahead,
                                    std::span<const dev_t> roomy_devices,
                                    const UnwritableFiles& unwritable) {
  std::vector<char> ahead(lines.size(), 0);
  FileUses uses;
  if (!note_uses(lines, paths, identities, uses)) {
    return ahead;  // nothing ahead
  }
  const std::size_t end = first_line_ending_batch(paths, identities, unwritable);
  for (std::size_t i = 0; i < end; ++i) {
    const std::array<std::size_t, 4>& of = paths.of_line[i];
    if (of[0] == ChunkPaths::kNone || lines[i].verb != Verb::enroll || image_ahead[i] == 0) {
      continue;
    }
    const PathIdentity& written = identities[of[kTemplate]];
    const PathIdentity& image = identities[of[kImage]];
    const bool regular = written.kind == PathIdentity::Kind::file && written.regular;
    const bool record_over_record = regular && written.size > 0 && written.size <= 4;
    const bool roomy = std::find(roomy_devices.begin(), roomy_devices.end(), written.key.device) !=
                       roomy_devices.end();
    const bool template_file =
        record_over_record || ((regular || written.kind == PathIdentity::Kind::missing) && roomy);
    if (!template_file || image.kind != PathIdentity::Kind::file || !image.regular ||
        configuration_opens[of[kConfiguration]] == 0) {
      continue;
    }
    const Uses& own = uses.at(name_of(written));
    ahead[i] = own.writer == i && !written_before(uses, image, i) &&
                       !written_before(uses, identities[of[kConfiguration]], i)
                   ? 1
                   : 0;
  }
  return ahead;
}

namespace {

// The enrolment's steps on a measuring thread: the configuration was found to open, the image
// is the one just measured, and the log line is its line's own, appended in turn.
class AheadSteps {
 public:
  AheadSteps(const RunLine& line, const Measurement& measured) : line_(line), measured_(measured) {}

  [[nodiscard]] static ExitStatus configuration() { return ExitStatus::ok; }
  ExitStatus image(GrayLevel& level) {
    level = measured_.level;
    return exit_status_of_image(measured_.status);
  }
  [[nodiscard]] static bool before_effects() { return true; }
  ExitStatus new_template(float mean) {
    const int fd = sys::open_for_replacing(line_.paths.templatefile);
    if (fd < 0) {
      return ExitStatus::template_unwritable;  // no effect: its line opens it in turn
    }
    written_.made = true;
    written_.mean = mean;
    struct stat opened {};
    const bool seen = sys::file_status(fd, opened) == 0;
    written_.status = write_template_into(fd, mean, SignalsDuringWrite::held_by_caller,
                                          written_.file, seen ? &opened : nullptr);
    written_.error = errno;
    return written_.status;
  }
  [[nodiscard]] static ExitStatus log_line(const LogLine& /*line*/) { return ExitStatus::ok; }

  [[nodiscard]] const TemplateWrite& written() const { return written_; }

 private:
  const RunLine& line_;
  const Measurement& measured_;
  TemplateWrite written_;
};

}  // namespace

TemplateWrite write_ahead(const RunLine& line, const Measurement& measured) {
  AheadSteps steps(line, measured);
  static_cast<void>(run_enrolment(line.paths, steps));
  return steps.written();
}

}  // namespace qor4::batch
