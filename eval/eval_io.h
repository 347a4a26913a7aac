// qor4_eval's doorway to files and standard streams, over shared/sys_io (so that fault injection
// reaches every call): opening a file to read, writing one whole, owning a descriptor, and the
// one-line message on standard error.
#pragma once

#include <string>
#include <string_view>

#include "tool_files/tool_files.h"

namespace qor4::eval {

// The exit statuses of qor4_eval's commands.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitUnreadable = 2;  // a file read or written cannot be, or holds a bad line

// "qor4_eval COMMAND: MESSAGE" on `fd` ("qor4_eval: MESSAGE" when `command` is empty), one
// line: control bytes of the names in it escaped by the batch's --explain rule.
void complain_to(int fd, std::string_view command, std::string_view message);
// The message on standard error.
inline void complain(std::string_view message) {
  complain_to(2, "", message);
}

// Writes all of `text` to `fd`; false when a write fails (errno set).
bool write_text(int fd, std::string_view text);

// Opens `path` for reading: its descriptor, or -1 with `error` set to "cannot read <what><path>:
// <the system's error>" (`what` names the kind of file, as "labels file ", or is empty).
int open_for_reading(const std::string& path, std::string& error, const char* what = "");

// Reads the whole of `path` into `text` (appended); false with `error` set to "cannot read
// <what><path>: <the system's error>" when it cannot be opened or read.
bool read_whole(const std::string& path, std::string& text, std::string& error,
                const char* what = "");

using tool_files::OwnedFd;

// A file written from its start (created, or an existing one truncated) in one or more parts;
// the first failure is kept and told by finish().
class FileWriter {
 public:
  explicit FileWriter(std::string path);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();
  void write(std::string_view text);
  // Closes the file: true when every part was written, else false with `error` set to
  // "cannot write PATH: <the system's error>".
  bool finish(std::string& error);

 private:
  std::string path_;
  int fd_ = -1;
  int failure_ = 0;  // errno of the first call that failed
};

// Writes `text` as the whole of `path`, as FileWriter does.
bool write_file(const std::string& path, std::string_view text, std::string& error);

}  // namespace qor4::eval
