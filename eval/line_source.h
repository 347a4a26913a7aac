// Reads a file's lines in blocks, holding one block (and the longest line) in memory: the one line
// reader of qor4_eval (logs, statuses files, DET files).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/eval_io.h"

namespace qor4::eval {

class LineSource {
 public:
  // The lines of `fd` that start in [begin, end), read with pread when `seekable` (a line that
  // starts before `begin` is left to the range before), else read in order from the start.
  LineSource(int fd, bool seekable, std::uint64_t begin = 0,
             std::uint64_t end = std::numeric_limits<std::uint64_t>::max(),
             std::size_t block = std::size_t{1} << 18);

  enum class Next : std::uint8_t { line, end, read_failed };
  // The next line without its LF (a last line without LF counts) and the offset it starts at.
  // `line` stays valid until the next call.
  Next next(std::string_view& line, std::uint64_t& offset);

 private:
  bool fill();

  int fd_;
  bool seekable_;
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;         // first unconsumed byte in buffer_
  std::size_t tail_ = 0;         // one past the last byte read
  std::uint64_t buffer_at_ = 0;  // file offset of buffer_[0]
  std::uint64_t read_at_ = 0;    // file offset of the next read
  bool at_eof_ = false;
  bool skip_first_ = false;
};

// The lines of the file at `path`, read in order to its end; the file is closed when this ends.
class FileLines {
 public:
  // False with `error` set as open_for_reading sets it when the file cannot be opened.
  bool open(const std::string& path, std::string& error, const char* what = "") {
    fd_ = OwnedFd(open_for_reading(path, error, what));
    if (fd_.get() < 0) {
      return false;
    }
    lines_.emplace(fd_.get(), false);
    return true;
  }
  LineSource::Next next(std::string_view& line, std::uint64_t& offset) {
    return lines_->next(line, offset);
  }

 private:
  OwnedFd fd_;
  std::optional<LineSource> lines_;
};

}  // namespace qor4::eval
