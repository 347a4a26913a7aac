// The images of a chunk of lines, measured ahead on the pool's threads while the lines run. A
// measurement counts for its line only when no line of the batch wrote the file since the round
// began (what a thread read may then be of no moment of the batch). The enrolments whose template
// no other line of the chunk needs in between (write_ahead.h) write it on the thread that
// measured their image, for their line to take in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_facts.h"
#include "manifest.h"
#include "measure_pool.h"
#include "write_ahead.h"

namespace qor4::batch {

class MeasureAhead : private AfterMeasure {
 public:
  // `writes_ahead`: whether enrolments may write their templates ahead (the policy's).
  MeasureAhead(unsigned jobs, bool writes_ahead, FileFacts& facts)
      : pool_(jobs), facts_(facts), writes_ahead_(writes_ahead) {}
  MeasureAhead(const MeasureAhead&) = delete;
  MeasureAhead& operator=(const MeasureAhead&) = delete;
  // The threads may still be measuring, into members destroyed before the pool: those under way
  // finish, the others are not started (the batch is ending).
  ~MeasureAhead() {
    stop();
    finish();
  }

  // Starts a round: the images of `lines` that no fact covers yet (the round before finishes),
  // and, when it writes ahead, the templates that may be written ahead (write_ahead.h), none of
  // `own`. `lines` must outlive the round.
  void start(std::span<const RunLine> lines, const OwnFiles& own);
  // Waits for the measurements still running, keeping those no line has taken into the facts;
  // no template is written ahead after it.
  void finish();
  // Writes no more templates ahead and waits only for the images being measured: for a batch
  // that stops within the round.
  void stop();
  // The image measured ahead for `path` in this round, once measured: false when it was not
  // measured ahead, or when what was measured does not count.
  bool take(const char* path, Measurement& measured);
  // The template of the round's line `line` (its index in the round's lines), once written ahead
  // with `mean`: false when it was not.
  bool written_ahead(std::size_t line, float mean, TemplateWrite& written);
  // Runs `task` for items 0 to count - 1 on every thread, the caller's included, and waits for
  // them all; not within a round (between finish() and the next start()).
  void run_on_every_thread(std::size_t count, ItemTask& task) { pool_.run_all(count, task); }
  // The workspace for images a line measures itself.
  ImageWorkspace& caller_workspace() { return pool_.caller_workspace(); }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  bool learn(std::size_t item);
  bool plan_writes(std::span<const RunLine> chunk, const OwnFiles& own);
  std::vector<char> configurations_that_open(const ChunkPaths& paths,
                                             std::span<const PathIdentity> identities) const;
  void measured(std::size_t item, const MeasuredImage& image) override;

  MeasurePool pool_;
  FileFacts& facts_;
  bool writes_ahead_;
  std::vector<std::string> paths_;
  std::vector<MeasuredImage> results_;
  std::vector<char> taken_;
  PathMap<std::size_t> index_;
  std::uint64_t started_at_ = 0;
  // The templates written ahead in this round: per line, the item of its image (kNone: not
  // written ahead) and what was written; per item, its first such line and, per line, the next
  // one with the same image.
  std::span<const RunLine> lines_;
  std::vector<std::size_t> item_of_line_;
  std::vector<TemplateWrite> writes_;
  std::vector<std::size_t> first_write_;
  std::vector<std::size_t> next_write_;
  bool planned_ = false;
  std::atomic<bool> writing_{false};
};

}  // namespace qor4::batch
