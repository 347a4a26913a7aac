// Standard output: one "<line>\t<status>" per run line, in manifest order, written in blocks. A
// status may be held back while its line's effects are not complete yet. Every final status also
// goes to the run's report, and, when asked for, to the status file and (the reasons) the explain
// file, in the same blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/run_report.h"
#include "shared/status.h"

namespace qor4::batch {

// Where the statuses go beside standard output: descriptors, -1 when not asked for.
struct StatusFiles {
  int status_file = -1;
  int explain_file = -1;
  // -1 when standard output is closed (the statuses then go to the status file alone).
  int standard_output = 1;
};

// Makes room for `more` elements, growing as appending would (std::bad_alloc when there is none).
template <typename Sequence>
void room_for(Sequence& items, std::size_t more) {
  if (items.size() + more > items.capacity()) {
    items.reserve(std::max(items.size() + more, 2 * items.capacity()));
  }
}

// Cuts the regular file open as `fd` back to `size` and checks that it has that size afterwards
// (true for no file, -1, and for a pipe or a terminal, which have nothing to cut); false (errno
// set) when it cannot be done.
bool cut_regular_file(int fd, std::int64_t size);

class StatusOutput {
 public:
  // The text's room is taken once: a status is recorded (and a held one released) without memory
  // that may not be there; a full text is written out first.
  explicit StatusOutput(RunReport& report, StatusFiles files = {});

  void add(const Verdict& verdict);
  // Keeps the line's status (and every one after it) back until release(). Returns where to
  // settle it. reserve_hold() first makes the room for it, the one step that may fail for want
  // of memory (std::bad_alloc, nothing held then).
  void reserve_hold() { room_for(held_, 1); }
  std::size_t hold(std::uint64_t line);
  // The line about to run, whose status hold() keeps back when its log line is gathered.
  void running(const RunLine& run) { running_ = &run; }
  // `error`: the errno of a write that failed, for the reason.
  void settle(std::size_t slot, ExitStatus status, int error = 0);
  void release();
  // True when enough is gathered to be worth a write.
  [[nodiscard]] bool full() const;
  // Writes what is gathered: 0, or the errno of the write that failed (of standard output, the
  // status file or the explain file; `failed_file` says which).
  int flush();
  enum class Target : std::uint8_t { standard_output, status_file, explain_file };
  [[nodiscard]] Target failed_target() const { return failed_target_; }

  // For a journal's record, after flush(): what was counted, and the sizes of the status file and
  // the explain file (-1: not asked for). False (errno set) when a size cannot be learnt.
  [[nodiscard]] const RunReport& report() const { return report_; }
  [[nodiscard]] const StatusFiles& files() const { return files_; }
  bool file_sizes(std::int64_t& status_file, std::int64_t& explain_file) const;
  // A resume: both files cut back to the sizes a record holds; false (errno set, failed_target()
  // naming the file) when a cut cannot be made.
  bool cut_back_files(std::int64_t status_file, std::int64_t explain_file);

 private:
  void format(const Verdict& verdict);

  RunReport& report_;
  StatusFiles files_;
  const RunLine* running_ = nullptr;
  std::vector<Verdict> held_;
  std::string text_;
  Target failed_target_ = Target::standard_output;
  int error_ = 0;  // a write made to make room failed: the next flush() reports it
};

}  // namespace qor4::batch
