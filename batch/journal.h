// The journal of a batch run with --journal: before a line's effects (a template write, a log
// append) the batch records the line, where it starts in the manifest, the size its log had and
// the image measurement it found. After a kill, --resume cuts the log back to that size and runs
// the line again from that measurement, so the files end as an uninterrupted batch leaves them.
//
// Two fixed slots, written in turn, each record with its own check value: a record torn by a kill
// leaves the other slot, the line before, which is then run again instead (its effects are
// repeated exactly once more, which leaves the same bytes).
#pragma once

#include <cstdint>

#include "gray_level.h"
#include "status.h"

namespace qor4::batch {

// A log size that says the log did not exist before the line, or that it is not a regular file
// (a device, a pipe) and so has nothing to cut back.
inline constexpr std::int64_t kLogMissing = -1;
inline constexpr std::int64_t kLogNotRegular = -2;

struct JournalRecord {
  enum class Kind : std::uint32_t { line = 1, finished = 2 };
  Kind kind = Kind::line;
  std::uint64_t sequence = 0;         // counts records, to find the later slot
  std::uint64_t line = 0;             // the manifest's line number, from 1
  std::uint64_t manifest_offset = 0;  // where that line starts
  std::int64_t log_size = kLogMissing;
  ReaderStatus image_status = ReaderStatus::ok;
  GrayLevel level;
};

class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Opens (creating) the journal; `keep` keeps what it holds, for a resume, else it is emptied.
  bool open(const char* path, bool keep);
  // The latest whole record; false when there is none.
  bool latest(JournalRecord& record) const;
  // Writes `record` (its sequence is set here) into the slot after the latest.
  bool write(JournalRecord record);
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::uint64_t next_sequence_ = 1;
};

// The log's size as a journal records it: its size, kLogMissing or kLogNotRegular.
std::int64_t log_size_for_journal(const char* log_path);

// Puts the log back as it was before the line: cut to `size`, emptied when it did not exist.
// cut_failed (errno set) when the cut fails or the file cannot be looked at; other_size when
// the file does not have the size it was cut to afterwards.
enum class LogRestore : std::uint8_t { done, cut_failed, other_size };
LogRestore restore_log(const char* log_path, std::int64_t size);

}  // namespace qor4::batch
