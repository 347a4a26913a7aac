// Runs one manifest line as its program would: a line the manifest reader found malformed ends
// 1, a line that reads the status or explain file (a manifest on a pipe) ends the batch, and any
// other runs through its steps (line_steps.h) on the one state the batch's lines share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "batch/chunk.h"
#include "batch/file_facts.h"
#include "batch/journal.h"
#include "batch/known_matchings.h"
#include "batch/line_result.h"
#include "batch/line_steps.h"
#include "batch/own_files.h"
#include "batch/policy.h"
#include "batch/pool.h"
#include "batch/status_output.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// How the descriptors free below RLIMIT_NOFILE are shared out: one for the line's own opens (a
// process holds one file open at a time), one for each measuring thread, as many as fit, and
// what is left (up to LogAppender::kMostKeptOpen) for logs kept open.
DescriptorShare share_descriptors(unsigned jobs);

// What each line is checked against beside the journal and the status and explain files (the
// files no line may write).
struct LineChecks {
  std::optional<FileKey> manifest;  // no line writes it; absent when it cannot be looked at
  // The lines' paths were not looked at before the status and explain files were opened (a
  // manifest on a pipe): a line whose configuration, image or template read is one of them ends
  // the batch before its effects.
  bool reads = false;
};

class LineRunner {
 public:
  // Threads that prepare the next chunk, the caller's included. Preparing a chunk takes one
  // thread about as long as running its lines takes the caller: three of them are done well
  // before it (all against all at 15 threads ran no faster with fourteen).
  static constexpr unsigned kMostPreparingThreads = 4;

  // `journal`: open when the policy records lines; the policy's jobs: the most threads that
  // measure (share_descriptors).
  LineRunner(const Policy& policy, Journal& journal, StatusOutput& output, const LineChecks& checks)
      : state_(policy, share_descriptors(policy.jobs), journal, output,
               keys_of(output.files(), checks.manifest, policy, journal)),
        check_reads_(checks.reads && state_.own_files.has_report_files()),
        makes_known_(policy.jobs > 1 && !policy.records_lines &&
                     !state_.own_files.has_report_files() && !check_reads_),
        preparing_(std::min(policy.jobs, kMostPreparingThreads), "preparing") {}

  FileFacts& facts() { return state_.facts; }
  // Parses the lines of `chunk`, read and not run yet, and makes ahead the log lines of the
  // matchings whose facts the batch knows (known_matchings.h), on the preparing threads: returns
  // at once. finish_preparing() waits for it, before the chunk runs; meanwhile the lines of the
  // chunk before may run.
  void start_preparing(Chunk& chunk);
  void finish_preparing() { preparing_.finish(); }
  void prepare(Chunk& chunk) {
    start_preparing(chunk);
    finish_preparing();
  }
  // Starts the round of the chunk about to run (prepared): measures ahead the images of its
  // lines, and writes ahead the templates the policy lets it.
  void start_round(const Chunk& chunk) {
    running_ = &chunk.known;
    last_taken_ = SIZE_MAX - 1;
    state_.ahead.start(chunk.lines, state_.own_files);
  }
  // Ends the round of the lines measured ahead: no more templates are written ahead, and the
  // threads let go of those lines (their bytes may then be reused) once the images under way are
  // measured. For a chunk whose lines all ran, or a batch that stops within it.
  void end_ahead() { state_.ahead.stop(); }
  // Runs `line`, found at `place`; `replayed` is the measurement a journal kept for a line being
  // run again after a kill. A path naming one of the batch's own descriptors gives what it gives
  // in a process, which has none of them (own_descriptors.h).
  LineResult run_line(const RunLine& line, const ManifestPlace& place, const Measurement* replayed);
  // Writes the log lines gathered so far, which settles their held statuses, then the statuses:
  // 0, or the errno of the output that could not be written (output().failed_target()).
  int settle() {
    state_.appender.write_group();
    return state_.output.flush();
  }

 private:
  static OwnFiles keys_of(const StatusFiles& files, const std::optional<FileKey>& manifest,
                          const Policy& policy, const Journal& journal);

  // With check_reads_: the line's failure when its configuration, image or (a matching's)
  // template is the status file or the explain file, else none.
  LineResult report_file_read(const RunLine& line);

  LineState state_;
  bool check_reads_;
  // Known matchings are made only where a line's steps would make no system call for them
  // (without a journal, and without a status or explain file, whose checks look at each line's
  // files), and only with threads to make them: on the caller's alone they would be made twice.
  bool makes_known_;
  Pool preparing_;                           // parses chunks and makes their known matchings
  const KnownMatchings* running_ = nullptr;  // those of the chunk whose lines run
  std::size_t last_taken_ = SIZE_MAX - 1;    // the last of its lines taken as a known matching
  // Paths report_file_read found to be neither file (up to a bound, then forgotten): a path
  // keeps naming its file, and no line can make one of them a file that exists already.
  PathSet read_paths_checked_;
};

}  // namespace qor4::batch
