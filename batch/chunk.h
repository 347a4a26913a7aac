// The manifest read a chunk at a time, each line then parsed once into the paths it runs with, and,
// with a journal, where it starts and the manifest's hash through it. A chunk is the unit the
// batch measures ahead and plans for (docs/batch-design.md); its size bounds memory whatever the
// manifest's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/known_matchings.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// Lines read and measured ahead at a time.
constexpr std::size_t kChunkLines = 8192;
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

// The lines of the manifest read ahead at a time.
struct Chunk {
  std::string bytes;                   // each line followed by a NUL
  std::vector<std::size_t> starts;     // where each line starts in `bytes`
  std::vector<std::uint64_t> offsets;  // where each line starts in the manifest
  std::vector<std::uint64_t> hashes;   // the manifest's hash through each line, with a journal
  std::vector<RunLine> lines;          // one for each line, parsed by parse_chunk_lines
  KnownMatchings known;                // the log lines of its matchings made ahead
};

// more: the chunk is full; paused: the input paused (the lines read so far run before it is
// waited for); stopped: a stop signal came while it was waited for.
enum class ChunkRead : std::uint8_t { more, paused, last, failed, stopped };

// Reads the next chunk into `chunk`. `identity`: the manifest's hash so far, carried on through
// the lines read (null: not kept).
ChunkRead read_chunk(ManifestReader& reader, ManifestIdentity* identity, Chunk& chunk);
// Parses lines [begin, end) of the chunk read, each in its own bytes: the ranges of one chunk
// may be parsed at once on many threads.
void parse_chunk_lines(Chunk& chunk, std::size_t begin, std::size_t end);

}  // namespace qor4::batch
