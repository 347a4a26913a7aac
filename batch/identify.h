// What the paths of a chunk's lines name, looked at once each without opening them: files are
// told apart as the kernel tells them, one that exists by device and inode (through a symbolic
// link, its target's), one that does not exist yet by its folder's device and inode and its name
// there (the batch creates files, never folders or links, and removes and renames none); and the
// filesystems with room for every write of the chunk.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "batch/file_facts.h"
#include "manifest/manifest.h"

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

// Where each path of a chunk's lines is in a list of distinct paths, for looking each at once.
struct ChunkPaths {
  // Per line, per role (configuration, image, template, log): the index into `distinct`;
  // kNone for a line that is not run.
  static constexpr std::size_t kNone = SIZE_MAX;
  static constexpr std::size_t kConfiguration = 0;
  static constexpr std::size_t kImage = 1;
  static constexpr std::size_t kTemplate = 2;
  static constexpr std::size_t kLog = 3;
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

}  // namespace qor4::batch
