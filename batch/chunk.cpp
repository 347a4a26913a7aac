/*
 * Copies manifest lines into one buffer until a limit, the end, a pause, a stop or a failure, then
 * parses them where they lie. read_chunk must have returned before parse_chunk_lines runs, since
 * parsing works inside the buffer and fills places sized there.
 */
#include "batch/chunk.h"

#include <span>
#include <string_view>

namespace qor4::batch {

ChunkRead read_chunk(ManifestReader& reader, ManifestIdentity* identity, Chunk& chunk) {
  chunk.bytes.clear();
  chunk.starts.clear();
  chunk.offsets.clear();
  chunk.hashes.clear();
  ChunkRead result = ChunkRead::more;
  // Both limits are tested before a line is read, so the last line may carry the bytes past
  // kChunkBytes.
  while (chunk.starts.size() < kChunkLines && chunk.bytes.size() < kChunkBytes) {
    std::string_view line;
    const std::uint64_t offset = reader.offset();
    const ManifestReader::Next next = reader.next(line);
    if (next == ManifestReader::Next::read_failed) {
      return ChunkRead::failed;
    }
    if (next != ManifestReader::Next::line) {
      result = next == ManifestReader::Next::end      ? ChunkRead::last
               : next == ManifestReader::Next::paused ? ChunkRead::paused
                                                      : ChunkRead::stopped;
      break;
    }
    chunk.starts.push_back(chunk.bytes.size());
    chunk.offsets.push_back(offset);
    if (identity != nullptr) {
      add_to_identity(*identity, line, reader.offset() - offset);
      chunk.hashes.push_back(identity->hash);
    }
    chunk.bytes.append(line);
    chunk.bytes.push_back('\0');
  }
  // Each line is parsed into its place (parse_chunk_lines): the places of the chunk before are
  // kept, not made again, since other threads wrote them last.
  chunk.lines.resize(chunk.starts.size());
  return result;
}

void parse_chunk_lines(Chunk& chunk, std::size_t begin, std::size_t end) {
  const std::span<char> all(chunk.bytes);
  for (std::size_t i = begin; i < end; ++i) {
    // The span takes in the line's NUL. With starts 0 and 4 in 9 bytes, the lines are [0, 4) and
    // [4, 9).
    const std::size_t stop = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : all.size();
    chunk.lines[i] = parse_run_line(all.subspan(chunk.starts[i], stop - chunk.starts[i]));
  }
}

}  // namespace qor4::batch
