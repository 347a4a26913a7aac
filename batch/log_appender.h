// The batch's appends to result logs. A regular file on a local filesystem stays open for the
// lines after (its close cannot fail there, so the close a process makes would change nothing),
// as many as the descriptor limit leaves room for, the least recently used closed first;
// anything else is opened and closed for each line, as a process does. Without a journal, the
// lines that go one after another to the same open log are gathered and written with one write,
// their statuses held back until it is made. Nothing is ever cut from a log: bytes another
// program appended meanwhile stay where they are.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/file_facts.h"
#include "batch/status_output.h"
#include "shared/result_log.h"
#include "shared/status.h"

namespace qor4::batch {

class LogAppender {
 public:
  // Logs kept open at most, whatever the descriptor limit.
  static constexpr std::size_t kMostKeptOpen = 256;

  // `grouping`: whether lines may be gathered (not with a journal, whose record before each line
  // must see the log as that line found it); `keep_open`: the most logs kept open at once.
  LogAppender(FileFacts& facts, StatusOutput& output, bool grouping, std::size_t keep_open)
      : facts_(facts), output_(output), grouping_(grouping), keep_open_(keep_open) {}
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;
  ~LogAppender();

  struct Appended {
    ExitStatus status = ExitStatus::ok;
    // The line waits in the group: its status is held in the output as line `line_number` and
    // settled when the group is written.
    bool held = false;
  };
  // Appends manifest line `line_number`'s log line to `path`.
  Appended append(const char* path, const LogLine& line, std::uint64_t line_number);
  // The same for a log line made ahead (`bytes`, known_matchings.h), when `path` is the log the
  // last line appended to (`same`: known to be), kept open and gathered into; none when it is
  // not (nothing done: the line runs its own steps).
  std::optional<Appended> append_known(const char* path, bool same, std::string_view bytes,
                                       std::uint64_t line_number);

  // Writes the lines gathered with one write. When it falls short (a full disk, a size limit),
  // the lines it wrote whole are in the log (0); the line it stopped in keeps the bytes that
  // reached the log, as that line's own short write would have left them (8); the lines after
  // are written one at a time, as separate runs would, each with its own status.
  void write_group();

  // Runs `look` (a look at the filesystem or an effect) once the gathered lines are written, so
  // that it sees the files as the lines before left them.
  template <typename Look>
  auto after_group(Look look) {
    write_group();
    return look();
  }

  // The same for a step of a line that opens a file: when its open finds no free descriptor
  // (EMFILE) while logs are kept open, which a process would not hold, they are closed and the
  // step runs once more (an open that failed had no effect).
  template <typename Step>
  ExitStatus open_after_group(Step step) {
    write_group();
    return open_beside_group(step);
  }

  // The same for a step that opens a file other than the one the gathered lines go to: it runs
  // before they are written (the order of a line's effects matters only within one file).
  template <typename Step>
  ExitStatus open_beside_group(Step step) {
    errno = 0;
    const ExitStatus status = step();
    if (status == ExitStatus::ok || errno != EMFILE || !close_kept_logs()) {
      return status;
    }
    return step();
  }

  // The file of the log `path` when it is kept open, else none.
  [[nodiscard]] std::optional<FileKey> open_log_key(const char* path) const;

  // Whether gathered lines wait to be written to the file `key`.
  [[nodiscard]] bool gathers_into(const FileKey& key) const {
    return group_.fd >= 0 && group_.key == key;
  }

  // Closes every log kept open (writing the group first): false when none was.
  bool close_kept_logs();

 private:
  Appended gather(int fd, const FileKey& key, const LogLine& line, std::uint64_t line_number);
  Appended gather(int fd, const FileKey& key, std::span<const iovec> parts, std::size_t length,
                  std::uint64_t line_number);
  bool hold_open(const char* path, int fd, const FileKey& key) noexcept;

  FileFacts& facts_;
  StatusOutput& output_;
  bool grouping_;
  std::size_t keep_open_;
  struct OpenLog {
    int fd = -1;
    FileKey key;  // cppcheck-suppress unusedStructMember ; marked written with each line
    std::list<std::string>::iterator recency;
  };
  PathMap<OpenLog> open_logs_;
  // The open log the last line appended to (the elements of open_logs_ stay where they are until
  // erased), found again without a lookup; null when none.
  PathMap<OpenLog>::value_type* last_used_ = nullptr;
  std::list<std::string> recency_;  // the paths of the open logs, the most recently used first
  struct Group {
    int fd = -1;            // -1: no line waits
    FileKey key;            // the file of `fd`
    off_t size_before = 0;  // where the group starts in the file, for its page boundaries
    std::string bytes;
    std::vector<std::size_t> ends;   // where each line's bytes end
    std::vector<std::size_t> slots;  // where each line's status waits
  };
  Group group_;
};

}  // namespace qor4::batch
