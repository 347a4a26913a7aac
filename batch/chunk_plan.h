// The plan of a chunk's round, made without a thread or a file: which images are measured ahead
// of their lines, and which enrolments write their template ahead on the thread that measured
// their image while the lines before them still run on the caller's thread. Every line's uses of
// a file must come in line order, so such a template is one that no line of the chunk uses before
// it (the uses after it come after the write: its line waits for it in turn, and an image
// measured before it does not count). Files are told apart as identify.h tells them; what the
// plan needs of the files is looked at before (ChunkLooks, made by prefetch.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "batch/file_facts.h"
#include "batch/identify.h"
#include "batch/own_files.h"
#include "batch/policy.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// What was looked at of the paths of a chunk's first lines (lines_to_look_at): nothing (no
// line) when no template may be written ahead.
struct ChunkLooks {
  ChunkPaths paths;                      // of the lines looked at
  std::vector<PathIdentity> identities;  // of paths.distinct
  // Per distinct path used as a configuration, 1 when it opens: one the batch knows opens, or a
  // file or folder that opens now (a configuration the lines do not write, which opens now, opens
  // at every line's turn).
  std::vector<char> configuration_opens;
  // The devices whose filesystems have room for every write of the chunk (roomy_devices).
  std::vector<dev_t> roomy_devices;
};

struct ChunkPlan {
  static constexpr std::size_t kNone = SIZE_MAX;
  // The distinct images measured ahead, in the order of the lines that first use them: the
  // well-formed lines' images that no fact covers (kept beyond the chunk's bytes, which the
  // round's end may let go of before what it measured is learnt).
  std::vector<std::string> images;
  PathMap<std::size_t> image_index;  // a path's place in `images`
  // Per line, its image's place in `images`; kNone when its image is not measured ahead.
  std::vector<std::size_t> image_of_line;
  // Per line, 1 when it writes its template ahead from its image's measurement.
  std::vector<char> writes_ahead;
  // Per image, the lines that write ahead from it, in line order:
  // write_lines[write_begin[image]] up to write_lines[write_begin[image + 1]].
  std::vector<std::size_t> write_begin;
  std::vector<std::size_t> write_lines;

  [[nodiscard]] bool writes_any() const { return !write_lines.empty(); }
  [[nodiscard]] std::span<const std::size_t> writes_of(std::size_t image) const {
    return std::span(write_lines)
        .subspan(write_begin[image], write_begin[image + 1] - write_begin[image]);
  }
};

// How many of `lines`, from the first, plan_chunk needs looked at: up to the last enrolment whose
// image is measured ahead (a line after it uses no file before any write ahead); 0 when the
// policy writes nothing ahead (with a journal, or on one thread).
std::size_t lines_to_look_at(std::span<const RunLine> lines, const FileFacts& facts,
                             const Policy& policy);

// The round's plan for `lines`, given what the batch knows (`facts`) and what was looked at of
// their first lines_to_look_at() lines (`looks`). An enrolment writes ahead only when:
// its image is measured ahead and is a regular file that no line before it writes; its
// configuration opens and no line before writes it; its template's file is first used by it, by
// any name (a path whose file is not known turns writing ahead off for the chunk); and that write
// takes or gives back no room (a record written over a record) or is on a device of
// `looks.roomy_devices` (else a full filesystem would stop other writes than in line order). A
// line that names one of the batch's own files (`own`) where a line may not ends the batch: no
// template of it or of a line after it is written ahead, so that the batch stops before their
// effects.
ChunkPlan plan_chunk(std::span<const RunLine> lines, const FileFacts& facts,
                     const ChunkLooks& looks, const Policy& policy, const OwnFiles& own);

}  // namespace qor4::batch
