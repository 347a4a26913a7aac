// The journal of a batch run with --journal: before a line's effects (a template write, a log
// append) the batch records the line, where it starts in the manifest, the hash of the manifest's
// bytes through that line, the size its log had and the image measurement it found. After a
// kill, --resume checks that the manifest's bytes hash as recorded, cuts the log back to that
// size and runs the line again from that measurement, so the files end as an uninterrupted batch
// leaves them.
//
// The status file and the explain file (--status-file, --explain) are kept as the logs are: each
// record holds their sizes and what the run had counted before the line, so that after any kills
// and resumes they, the exit status and the summary are those of an uninterrupted batch.
//
// Layout, all numbers little-endian:
//   header  "QOR4JOUR", u32 format version (2), u32 slot size (960), u64 inode of the status
//           file, u64 inode of the explain file (0: none; the device is left out, as in a table)
//   slot 0  at 32, slot 1 at 992, written in turn (record n in slot (n - 1) % 2):
//           "QOR4SLOT", u32 kind (1 line, 2 finished), u32 0, u64 sequence, u64 line number,
//           u64 manifest offset of the line (of the end, when finished), i64 log size,
//           i32 reader status, u32 pixel sum (float bits), u64 quotient (double bits),
//           u32 mean (float bits), u32 0, u64 manifest hash (FNV-1a of its bytes through the
//           line, of all of them when finished), i64 status file size, i64 explain file size
//           (-1: none), 27 x u64 the lines before counted by kind (enrolment, matching,
//           malformed) and exit status 0 to 8, then 5 x 128 bytes the first lines that did not
//           end 0 (u64 line, u32 status, u32 reason length, 112 bytes of reason), u64 FNV-1a of
//           the 952 bytes before it
// A record torn by a kill leaves the other slot, the line before, which is then run again instead
// (its effects are repeated exactly once more, which leaves the same bytes). Format 1 (an
// earlier batch's) had no header and no manifest hash: it is refused, not read.
//
// While a batch runs it holds the journal's flock, so that a second batch on it is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/file_facts.h"
#include "batch/run_report.h"
#include "shared/gray_level.h"
#include "shared/status.h"

namespace qor4::batch {

inline constexpr std::uint32_t kJournalVersion = 2;

// A log size that says the log did not exist before the line, or that it is not a regular file
// (a device, a pipe) and so has nothing to cut back.
inline constexpr std::int64_t kLogMissing = -1;
inline constexpr std::int64_t kLogNotRegular = -2;

struct JournalRecord {
  enum class Kind : std::uint32_t { line = 1, finished = 2 };
  Kind kind = Kind::line;
  std::uint64_t sequence = 0;         // counts records, to find the later slot
  std::uint64_t line = 0;             // the manifest's line number, from 1
  std::uint64_t manifest_offset = 0;  // where that line starts (finished: the manifest's size)
  std::uint64_t manifest_hash = 0;    // FNV-1a of the manifest's bytes through the line
  std::int64_t log_size = kLogMissing;
  ReaderStatus image_status = ReaderStatus::ok;
  GrayLevel level;
  std::int64_t status_file_size = -1;
  std::int64_t explain_file_size = -1;
  LineCounts counts;                       // of the lines before (finished: of all)
  std::vector<FailedLine> first_failures;  // at most RunReport::kExamples
};

// Which status file and explain file a journal's run writes (inodes; 0 for none).
struct ReportFileInodes {
  std::uint64_t status_file = 0;
  std::uint64_t explain_file = 0;
  bool operator==(const ReportFileInodes&) const = default;
};

class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  struct Opened {
    bool ok = false;
    std::string problem;  // why it cannot be used, when not ok
    std::string warning;  // something to say even though it is used (it cannot be locked)
  };
  // The status and explain files a fresh journal's run writes, recorded in its header; for a
  // resume, false when they are not the ones the header names.
  bool record_report_files(const ReportFileInodes& files);
  // Opens (creating) the journal at `path` and takes its lock. Refused, with nothing changed: the
  // file is `manifest` (a null `manifest`: no file to compare), another batch holds it, it is not
  // a regular file, or it is neither empty nor a journal of this format; with `resume`, also one
  // whose slots hold no whole record. A fresh journal gets its header; without `resume` a
  // journal is emptied first.
  Opened open(const char* path, bool resume, const FileKey* manifest);
  // The latest whole record; false when there is none.
  bool latest(JournalRecord& record) const;
  // Writes `record` (its sequence is set here) into the slot after the latest.
  bool write(JournalRecord record);
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // The journal's file, to tell a line that names it.
  [[nodiscard]] const FileKey& key() const { return key_; }

 private:
  std::string check_existing(const char* path, bool resume, off_t size) const;

  int fd_ = -1;
  FileKey key_;
  bool fresh_ = false;
  ReportFileInodes kept_;
  std::uint64_t next_sequence_ = 1;
};

// The log's size as a journal records it: its size, kLogMissing or kLogNotRegular; `key` is the
// file's when it exists.
std::int64_t log_size_for_journal(const char* log_path, FileKey& key);

// Puts the log back as it was before the line: cut to `size`, emptied when it did not exist.
// cut_failed (errno set) when the cut fails or the file cannot be looked at; other_size when
// the file does not have the size it was cut to afterwards.
enum class LogRestore : std::uint8_t { done, cut_failed, other_size };
LogRestore restore_log(const char* log_path, std::int64_t size);

}  // namespace qor4::batch
