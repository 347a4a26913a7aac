// The round of a chunk of lines on the pool's threads (pool.h): the images its plan measures ahead
// (chunk_plan.h) are measured while the lines run, and the templates it writes ahead are written
// on the thread that measured their image, for their line to take in turn. A measurement counts
// for its line only when no line of the batch wrote the file since the round began (what a thread
// read may then be of no moment of the batch).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/file_facts.h"
#include "batch/measured_image.h"
#include "batch/own_files.h"
#include "batch/policy.h"
#include "batch/pool.h"
#include "batch/write_ahead.h"
#include "manifest/manifest.h"

namespace qor4::batch {

class Prefetch {
 public:
  // `jobs`: the threads that measure, the caller's included (fewer than the policy's when the
  // descriptors allow fewer).
  Prefetch(const Policy& policy, unsigned jobs, FileFacts& facts)
      : spaces_(jobs), pool_(jobs, "measuring", spaces_.set_up()), facts_(facts), policy_(policy) {
    policy_.jobs = pool_.jobs();
  }
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  // The threads may still be measuring, into members destroyed before the pool: those under way
  // finish, the others are not started (the batch is ending).
  ~Prefetch() {
    stop();
    finish();
  }

  // Starts a round over `lines` (the round before finishes): looks at what the plan needs of
  // their paths, plans it (none of `own` is written ahead), and starts measuring. `lines` must
  // outlive the round.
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
  // The workspace for images a line measures itself.
  ImageWorkspace& caller_workspace() { return spaces_.caller_workspace(); }

 private:
  ChunkLooks look_at(std::span<const RunLine> lines);
  [[nodiscard]] std::vector<char> configurations_that_open(
      const ChunkPaths& paths, std::span<const PathIdentity> identities) const;
  void measure(std::size_t image, unsigned thread);
  bool learn(std::size_t image);

  ThreadSpaces spaces_;
  Pool pool_;  // after the spaces its threads use
  FileFacts& facts_;
  Policy policy_;  // with the pool's threads
  std::span<const RunLine> lines_;
  ChunkPlan plan_;
  std::vector<MeasuredImage> results_;  // per image of the plan
  std::vector<char> taken_;
  std::vector<TemplateWrite> writes_;  // per line, when the plan writes ahead
  std::uint64_t started_at_ = 0;
  std::atomic<bool> writing_{false};
};

}  // namespace qor4::batch
