// The images of a chunk of lines, measured ahead on the pool's threads while the lines run. A
// measurement counts for its line only when no line of the batch wrote the file since the round
// began (what a thread read may then be of no moment of the batch).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_facts.h"
#include "manifest.h"
#include "measure_pool.h"

namespace qor4::batch {

class MeasureAhead {
 public:
  MeasureAhead(unsigned jobs, FileFacts& facts) : pool_(jobs), facts_(facts) {}
  MeasureAhead(const MeasureAhead&) = delete;
  MeasureAhead& operator=(const MeasureAhead&) = delete;
  // The threads may still be measuring, into members destroyed before the pool: they finish.
  ~MeasureAhead() { pool_.finish(); }

  // Starts a round: the images of `lines` that no fact covers yet (the round before finishes).
  void start(std::span<const RunLine> lines);
  // Waits for the measurements still running, keeping those no line has taken into the facts.
  void finish();
  // The image measured ahead for `path` in this round, once measured: false when it was not
  // measured ahead, or when what was measured does not count.
  bool take(const char* path, Measurement& measured);
  // The workspace for images a line measures itself.
  ImageWorkspace& caller_workspace() { return pool_.caller_workspace(); }

 private:
  bool keep(std::size_t item);

  MeasurePool pool_;
  FileFacts& facts_;
  std::vector<std::string> paths_;
  std::vector<MeasuredImage> results_;
  std::vector<char> taken_;
  PathMap<std::size_t> index_;
  std::uint64_t started_at_ = 0;
};

}  // namespace qor4::batch
