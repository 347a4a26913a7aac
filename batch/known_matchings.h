// The matchings of a chunk whose configuration, image and template the batch knows while the
// chunk is prepared: each such line's log line is made ahead, on the preparing threads, by the
// matching's own step order over those facts (a matching has no effect but its log line, so it is
// a pure function of them). Its line takes the bytes in turn, when the facts it was made from
// still hold and its log is the kept, gathered one (line_steps.h: take_known_matching); any other
// line runs its steps as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/file_facts.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// A line's log line made ahead, and the facts it was made from, as they were then.
struct KnownMatching {
  const FileFacts::Image* image = nullptr;  // null: the line is not a known matching
  const FileFacts::Template* stored = nullptr;
  std::uint64_t image_learnt_at = 0;
  std::uint64_t template_learnt_at = 0;
  std::uint32_t slice = 0;  // whose text holds the bytes
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
  bool same_log = false;  // the line before in the chunk names the same log
};

class KnownMatchings {
 public:
  // Forgets the chunk before and makes room for `lines` lines in `slices` slices.
  void reset(std::size_t lines, std::size_t slices);
  // Makes the log lines of the known matchings among lines [begin, end) of `lines` into slice
  // `slice`'s text. Reads `facts` only, through FileFacts::reading(): the slices of a chunk may
  // be made at once on many threads, while the lines of the chunk before run.
  void make(std::span<const RunLine> lines, std::size_t begin, std::size_t end, std::size_t slice,
            const FileFacts& facts);
  // Line `line`'s log line made ahead, null when it has none.
  [[nodiscard]] const KnownMatching* find(std::size_t line) const {
    return line < lines_.size() && lines_[line].image != nullptr ? &lines_[line] : nullptr;
  }
  [[nodiscard]] std::string_view bytes(const KnownMatching& known) const {
    return std::string_view(texts_[known.slice]).substr(known.begin, known.length);
  }

 private:
  std::vector<KnownMatching> lines_;
  std::vector<std::string> texts_;
};

}  // namespace qor4::batch
