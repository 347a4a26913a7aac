// The batch's appends to result logs. A regular file on a local filesystem stays open for the
// lines after (its close cannot fail there, so the close a process makes would change nothing);
// anything else is opened and closed for each line, as a process does. Without a journal, the
// lines that go one after another to the same open log are gathered and written with one write,
// their statuses held back until it is made.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_facts.h"
#include "result_log.h"
#include "status.h"
#include "status_output.h"

namespace qor4::batch {

class LogAppender {
 public:
  // `grouping`: whether lines may be gathered (not with a journal, whose record before each line
  // must see the log as that line found it).
  LogAppender(FileFacts& facts, StatusOutput& output, bool grouping)
      : facts_(facts), output_(output), grouping_(grouping) {}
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

  // Writes the lines gathered with one write. When it falls short (a full disk, a size limit),
  // the log is cut back to its size before and the lines are written one at a time, as separate
  // runs would, each with its own status.
  void write_group();

  // Runs `look` (a look at the filesystem or an effect) once the gathered lines are written, so
  // that it sees the files as the lines before left them.
  template <typename Look>
  auto after_group(Look look) {
    write_group();
    return look();
  }

 private:
  Appended gather(int fd, const FileKey& key, const LogLine& line, std::uint64_t line_number);
  struct OpenLog;
  bool keep_open(const char* path, const OpenLog& log) noexcept;

  FileFacts& facts_;
  StatusOutput& output_;
  bool grouping_;
  struct OpenLog {
    int fd = -1;
    FileKey key;  // cppcheck-suppress unusedStructMember ; marked written with each line
  };
  PathMap<OpenLog> open_logs_;
  struct Group {
    int fd = -1;  // -1: no line waits
    off_t size_before = 0;
    std::string bytes;
    std::vector<std::size_t> ends;   // where each line's bytes end
    std::vector<std::size_t> slots;  // where each line's status waits
  };
  Group group_;
};

}  // namespace qor4::batch
