// Templates written ahead: the enrolments of a chunk whose template write may be made on the
// measuring thread that measured their image, while the lines before them still run on the
// caller's thread. Every line's uses of a file must come in line order, so such a template is one
// that no line of the chunk uses before it (the uses after it come after the write: its line
// waits for it in turn, and an image measured before it does not count). Files are told apart as
// the kernel tells them: one that exists by device and inode (through a symbolic link, its
// target's), one that does not exist yet by its folder's device and inode and its name there (the
// batch creates files, never folders or links, and removes and renames none).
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
#include "manifest.h"
#include "status.h"

namespace qor4::batch {

// The file a path names, for telling files apart.
struct PathIdentity {
  enum class Kind : std::uint8_t {
    unknown,  // not learnt (it cannot be looked at, or it is a link to nothing): may be any file
    file,     // it exists: `key`
    missing,  // no such file: `key` is its folder's, `name` its name there
    never,    // its folder does not exist, so no line can create it
  };
  Kind kind = Kind::unknown;
  bool regular = false;    // file: a regular file
  bool directory = false;  // file: a folder
  off_t size = 0;          // file: its size
  FileKey key;
  std::string_view name;  // within the path looked at
};
// Looks at `path` without opening it (lstat, and stat for a link or the folder of a missing
// file). `path` must outlive the identity.
PathIdentity identify_path(const char* path);

// Files a line that names them ends the batch at (the status and explain files in any role, the
// manifest as a template or log): no template of that line or of a line after it is written
// ahead, so that the batch stops before their effects.
struct UnwritableFiles {
  std::optional<FileKey> status_file;
  std::optional<FileKey> explain_file;
  std::optional<FileKey> manifest{};
};

// Where each path of a chunk's lines is in a list of distinct paths, for looking each at once.
struct ChunkPaths {
  // Per line, per role (configuration, image, template, log): the index into `distinct`;
  // kNone for a line that is not run.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::array<std::size_t, 4>> of_line;
  std::vector<const char*> distinct;
};
// False when a line's path names one of the batch's own descriptors (such a chunk writes
// nothing ahead: that file is not the one any other path names).
bool gather_chunk_paths(std::span<const RunLine> lines, ChunkPaths& paths);

// The devices of the chunk's templates whose filesystems have twice the room all the chunk's
// lines could take, and 64 MiB more (each log line's bytes and a block, three blocks and an inode
// per enrolment): no write of those lines meets a full filesystem there, in whatever order they
// are made. Each device is looked at once (statfs), through a template or a missing one's folder.
std::vector<dev_t> roomy_devices(std::span<const RunLine> lines, const ChunkPaths& paths,
                                 std::span<const PathIdentity> identities);

// Which lines write their template ahead (true at their index), given the identities of
// `paths.distinct` and, per distinct configuration, whether it opens (a configuration the lines
// do not write, which opens now, opens at every line's turn).
// `image_ahead`: per line, 1 when its image is measured ahead in this round. A write that may
// take or give back room on its filesystem (a file created, an empty one written, a longer one
// cut) changes which of the chunk's writes a full filesystem stops, so it goes ahead only on a
// device of `roomy_devices`; a record written over a record takes none.
std::vector<char> plan_writes_ahead(std::span<const RunLine> lines, const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities,
                                    std::span<const char> configuration_opens,
                                    std::span<const char> image_ahead,
                                    std::span<const dev_t> roomy_devices,
                                    const UnwritableFiles& unwritable);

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
