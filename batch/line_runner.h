// Runs one manifest line as its program would: the programs' own step order (run_enrolment,
// run_matching) over the batch's steps, which remember what earlier lines learnt about the files
// (file_facts.h), take the images measured ahead (measure_ahead.h), append through the log
// appender and record the line in the journal before its first effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "file_facts.h"
#include "journal.h"
#include "line_result.h"
#include "log_appender.h"
#include "manifest.h"
#include "measure_ahead.h"
#include "status.h"
#include "status_output.h"

namespace qor4::batch {

// Where a line is in the manifest: its number (from 1), where it starts, and with a journal the
// hash of the manifest's bytes through it.
struct ManifestPlace {
  std::uint64_t number = 0;
  std::uint64_t offset = 0;
  std::uint64_t hash = 0;
  std::size_t in_chunk = SIZE_MAX;  // its index in the lines measured ahead with it
};

// Puts into a journal's record what the output holds before its line (the statuses printed, once
// flushed): the counts, the first failures and the sizes of the status and explain files. False
// (errno set) when a size cannot be learnt.
bool note_output(const StatusOutput& output, JournalRecord& record);

// How the descriptors free below RLIMIT_NOFILE are shared out: one for the line's own opens (a
// process holds one file open at a time), one for each measuring thread, as many as fit, and
// what is left (up to LogAppender::kMostKeptOpen) for logs kept open.
struct DescriptorShare {
  unsigned jobs = 1;  // the measuring threads and the caller's own
  std::size_t logs = 0;
};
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
  // `journal`: null without one; `jobs`: the most threads that measure (share_descriptors).
  LineRunner(unsigned jobs, Journal* journal, StatusOutput& output, const LineChecks& checks)
      : LineRunner(share_descriptors(jobs), journal, output, checks) {}

  FileFacts& facts() { return facts_; }
  // Measures ahead the images of the lines about to run.
  // Without a journal, enrolments may write their templates ahead: a resume then has no record to
  // stop at, so the order of effects across files matters to no one.
  void measure_ahead(std::span<const RunLine> lines) {
    const UnwritableFiles unwritable{report_files_.status_file, report_files_.explain_file,
                                     report_files_.manifest};
    ahead_.start(lines, journal_ == nullptr ? &unwritable : nullptr);
  }
  // Ends the round of the lines measured ahead: no more templates are written ahead, and the
  // threads let go of those lines (their bytes may then be reused) once the images under way are
  // measured. For a chunk whose lines all ran, or a batch that stops within it.
  void end_ahead() { ahead_.stop(); }
  // Runs `line`, found at `place`; `replayed` is the measurement a journal kept for a line being
  // run again after a kill. A path naming one of the batch's own descriptors gives what it gives
  // in a process, which has none of them (own_descriptors.h).
  LineResult run_line(const RunLine& line, const ManifestPlace& place, const Measurement* replayed);
  // Writes the log lines gathered so far, settling their held statuses.
  void write_gathered() { appender_.write_group(); }

 private:
  friend class CachingSteps;

  LineRunner(DescriptorShare share, Journal* journal, StatusOutput& output,
             const LineChecks& checks)
      : ahead_(share.jobs, facts_),
        journal_(journal),
        output_(output),
        report_files_(keys_of(output.files(), checks.manifest)),
        check_reads_(checks.reads && (report_files_.status_file || report_files_.explain_file)),
        appender_(facts_, output, journal == nullptr, share.logs) {}

  // The status file and the explain file, which no line may read or write (absent: not asked
  // for), and the manifest, which no line may write.
  struct ReportFiles {
    std::optional<FileKey> status_file;
    std::optional<FileKey> explain_file;
    std::optional<FileKey> manifest;
  };
  static ReportFiles keys_of(const StatusFiles& files, const std::optional<FileKey>& manifest);

  // With check_reads_: the line's failure when its configuration, image or (a matching's)
  // template is the status file or the explain file, else none.
  LineResult report_file_read(const RunLine& line);

  FileFacts facts_;
  // The configuration and the image of a line before, found again without a lookup: a
  // configuration in facts_.configurations, an element of facts_.images (its elements stay where
  // they are; none is erased).
  std::optional<std::string> known_configuration_;
  PathMap<FileFacts::Image>::value_type* last_image_ = nullptr;
  MeasureAhead ahead_;
  Journal* journal_;
  StatusOutput& output_;
  ReportFiles report_files_;
  bool check_reads_;
  // Paths report_file_read found to be neither file (up to a bound, then forgotten): a path
  // keeps naming its file, and no line can make one of them a file that exists already.
  PathSet read_paths_checked_;
  LogAppender appender_;
};

}  // namespace qor4::batch
