/*
 * Reads a manifest line by line, splits a line into its fields and hashes bytes. next searches the
 * buffer and calls fill when it finds no LF; fill moves the unread bytes to the front, grows a
 * full buffer and reads more, which is why a returned view lasts only until the following call.
 * offset_ counts consumed bytes, LFs included, so a journal can record where a line starts and
 * skip_to can return there.
 */
#include "manifest.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qor4::batch {

namespace {

constexpr std::size_t kFieldCount = 5;

bool parse_verb(std::string_view word, Verb& verb) {
  if (word == "enroll" || word == "enroll_qor4") {
    verb = Verb::enroll;
    return true;
  }
  if (word == "match" || word == "match_qor4") {
    verb = Verb::match;
    return true;
  }
  return false;
}

}  // namespace

bool parse_manifest_line(std::string_view line, ManifestLine& parsed) {
  if (line.find('\0') != std::string_view::npos) {
    return false;
  }
  std::array<std::string_view, kFieldCount> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Stops before fields.at(5) would throw. Empty fields count, so a verb followed by four TABs
    // is well formed. `parsed` stays untouched on failure.
    if (count == kFieldCount) {
      return false;  // a sixth field
    }
    const std::size_t stop = tab == std::string_view::npos ? line.size() : tab;
    fields.at(count++) = line.substr(start, stop - start);
    if (tab == std::string_view::npos) {
      break;
    }
    start = tab + 1;
  }
  if (count != kFieldCount || !parse_verb(fields[0], parsed.verb)) {
    return false;
  }
  parsed.image = fields[1];
  parsed.template_path = fields[2];
  parsed.config = fields[3];
  parsed.log = fields[4];
  return true;
}

bool ManifestReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Unread bytes fill the whole buffer here. A read with no room would return 0 and pass for the
  // end of the file, so the buffer must grow first: 65536 becomes 131072.
  if (end_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      at_eof_ = true;
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

ManifestReader::Next ManifestReader::next(std::string_view& line) {
  std::size_t scanned = begin_;
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (newline != nullptr) {
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      offset_ += stop + 1 - begin_;
      begin_ = stop + 1;
      return Next::line;
    }
    if (at_eof_) {
      if (end_ == begin_) {
        return Next::end;
      }
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      offset_ += end_ - begin_;
      begin_ = end_;
      return Next::line;
    }
    scanned = end_ - begin_;  // the bytes already searched, after fill() moves them to the front
    if (!fill()) {
      return Next::read_failed;
    }
  }
}

bool ManifestReader::skip_to(std::uint64_t offset) {
  std::string_view line;
  while (offset_ < offset) {
    if (next(line) != Next::line) {
      return false;
    }
  }
  // An offset inside a line fails: with lines of 10 and 12 bytes, 22 is reached exactly, but 15
  // runs on to 22.
  return offset_ == offset;
}

std::uint64_t fnv1a(std::span<const char> bytes, std::uint64_t hash) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  for (const char byte : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would extend its sign and flip
    // the upper bits of the hash.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kPrime;
  }
  return hash;
}

}  // namespace qor4::batch
