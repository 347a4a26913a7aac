/*
 * Splits a descriptor's bytes into lines, each with its file offset, and can confine itself to the
 * lines that start in a byte range. next() looks for a LF in the unconsumed bytes between head_
 * and tail_ and calls fill() for more when there is none. Between calls read_at_ equals buffer_at_
 * + tail_, which keeps the offsets right. Neighbouring ranges give each line once: the range where
 * it starts reads it whole, even past its end.
 */
#include "eval/line_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "shared/sys_io.h"

namespace qor4::eval {

LineSource::LineSource(int fd, bool seekable, std::uint64_t begin, std::uint64_t end,
                       std::size_t block)
    : fd_(fd), seekable_(seekable), end_(end), buffer_(block) {
  if (seekable && begin > 0) {
    // Read from the byte before the range: the first line is ours only when that byte is a LF.
    read_at_ = begin - 1;
    buffer_at_ = read_at_;
    skip_first_ = true;
  }
}

bool LineSource::fill() {
  // Moves the unconsumed bytes to the front, which is why a line returned earlier does not outlive
  // the next call.
  if (head_ > 0) {
    const std::span<char> all(buffer_);
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(head_),
              all.begin() + static_cast<std::ptrdiff_t>(tail_), all.begin());
    tail_ -= head_;
    buffer_at_ += head_;
    head_ = 0;
  }
  // Without growth the free span would be empty, and the read's 0 would pass for the end of the
  // file.
  if (tail_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);  // a line longer than the block
  }
  for (;;) {
    const std::span<char> free = std::span<char>(buffer_).subspan(tail_);
    const ssize_t got =
        seekable_ ? sys::read_at(fd_, free.data(), free.size(), static_cast<off_t>(read_at_))
                  : sys::read(fd_, free.data(), free.size());
    if (got > 0) {
      tail_ += static_cast<std::size_t>(got);
      read_at_ += static_cast<std::uint64_t>(got);
      return true;
    }
    if (got == 0) {
      at_eof_ = true;
      return true;
    }
    // A false return leaves errno as the read set it, for the caller's message.
    if (errno != EINTR) {
      return false;
    }
  }
}

LineSource::Next LineSource::next(std::string_view& line, std::uint64_t& offset) {
  for (;;) {
    if (!skip_first_ && buffer_at_ + head_ >= end_) {
      return Next::end;  // the next line starts past the range
    }
    const std::span<const char> held = std::span<const char>(buffer_).subspan(head_, tail_ - head_);
    const void* found = held.empty() ? nullptr : std::memchr(held.data(), '\n', held.size());
    if (found != nullptr || (at_eof_ && !held.empty())) {
      const std::size_t length =
          found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - held.data())
                           : held.size();
      const std::uint64_t start = buffer_at_ + head_;
      // Steps over the LF too, so "a\n\nb" gives "a" at 0, an empty line at 2 and "b" at 3.
      head_ += found != nullptr ? length + 1 : length;
      if (skip_first_) {
        skip_first_ = false;  // the rest of the line before the range, or just its LF
        continue;
      }
      line = std::string_view(held.data(), length);
      offset = start;
      return Next::line;
    }
    if (at_eof_) {
      return Next::end;
    }
    if (!fill()) {
      return Next::read_failed;
    }
  }
}

}  // namespace qor4::eval
