/*
 * Turns a manifest's bytes into runs and into an identity. ManifestReader::next() hands out lines
 * as views of its buffer and calls fill() when it holds no LF. parse_manifest_line() sorts a line
 * into a kind and its fields; parse_run_line() does so on writable bytes and ends the paths with
 * NULs in place. identify_manifest() drives the same reader and folds each line into a running
 * hash. A line's view ends with the following next(), since fill() may move or reallocate the
 * bytes.
 */
#include "manifest/manifest.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "shared/sys_io.h"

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
  parsed.first_field = line.substr(0, line.find('\t'));
  parsed.field_count = 0;
  if (line.empty() || line == "\r") {
    parsed.kind = LineKind::blank;
    return false;
  }
  // Tested before the NUL search, so a comment holding a NUL is still passed over.
  if (line.front() == '#') {
    parsed.kind = LineKind::comment;
    return false;
  }
  if (line.find('\0') != std::string_view::npos) {
    parsed.kind = LineKind::nul_byte;
    return false;
  }
  parsed.kind = LineKind::field_count;
  std::array<std::string_view, kFieldCount> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // A TAB followed the fifth field. With five TABs in the line the count gives 6.
    if (count == kFieldCount) {
      parsed.field_count = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
      return false;  // a sixth field
    }
    const std::size_t stop = tab == std::string_view::npos ? line.size() : tab;
    // Empty fields count: a verb and four TABs give five fields, four of them empty.
    fields.at(count++) = line.substr(start, stop - start);
    if (tab == std::string_view::npos) {
      break;
    }
    start = tab + 1;
  }
  parsed.field_count = count;
  if (count != kFieldCount) {
    return false;
  }
  if (!parse_verb(fields[0], parsed.verb)) {
    parsed.kind = LineKind::unknown_verb;
    return false;
  }
  parsed.kind = LineKind::run;
  parsed.image = fields[1];
  parsed.template_path = fields[2];
  parsed.config = fields[3];
  parsed.log = fields[4];
  return true;
}

// The span must hold at least the one extra byte, or size() - 1 wraps round.
RunLine parse_run_line(std::span<char> line_and_end) {
  RunLine run;
  ManifestLine parsed;
  const std::span<char> line = line_and_end.first(line_and_end.size() - 1);
  const bool runs = parse_manifest_line(std::string_view(line.data(), line.size()), parsed);
  run.kind = parsed.kind;
  run.field_count = parsed.field_count;
  run.first_field = parsed.first_field;
  if (!runs) {
    return run;
  }
  run.ends_in_cr = !line.empty() && line.back() == '\r';
  // Each field ends at a TAB or at the byte after the line: a NUL there makes it a C string.
  const auto terminated = [&line_and_end](std::string_view field) {
    // In a line that begins match, TAB, i, TAB, the image starts at 6 and ends at 7, the TAB that
    // becomes its NUL.
    const auto end = static_cast<std::size_t>(field.data() - line_and_end.data()) + field.size();
    line_and_end[end] = '\0';
    return field.data();
  };
  run.well_formed = true;
  run.verb = parsed.verb;
  run.paths.imagefile = terminated(parsed.image);
  run.paths.templatefile = terminated(parsed.template_path);
  run.paths.configfile = terminated(parsed.config);
  run.paths.outputfile = terminated(parsed.log);
  return run;
}

ManifestReader::Next ManifestReader::fill() {
  if (begin_ > 0) {
    const std::span<char> all(buffer_);
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(begin_),
              all.begin() + static_cast<std::ptrdiff_t>(end_), all.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  // There must be room to read into: read() returns 0 for zero bytes, which would be taken for the
  // end of the input.
  if (end_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
  }
  if (waits_ != nullptr) {
    // Input that pauses gives back what was read first; only then is it waited for.
    switch (waits_->input(fd_, paused_)) {
      case InputWait::Input::ready:
        break;
      case InputWait::Input::none_yet:
        paused_ = true;
        return Next::paused;
      case InputWait::Input::stop:
        return Next::stopped;
      case InputWait::Input::failed:
        return Next::read_failed;
    }
    paused_ = false;
  }
  for (;;) {
    const std::span<char> free = std::span<char>(buffer_).subspan(end_);
    const ssize_t got = sys::read(fd_, free.data(), free.size());
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return Next::line;
    }
    // Next::line here only tells next() to look again; at_eof_ then makes it hand out what is
    // left.
    if (got == 0) {
      at_eof_ = true;
      return Next::line;
    }
    if (errno != EINTR) {
      return Next::read_failed;
    }
  }
}

ManifestReader::Next ManifestReader::next(std::string_view& line) {
  last_begin_ = begin_;
  last_offset_ = offset_;
  std::size_t scanned = begin_;
  for (;;) {
    const std::string_view held(buffer_.data(), end_);
    const std::size_t newline = held.find('\n', scanned);
    if (newline != std::string_view::npos) {
      line = held.substr(begin_, newline - begin_);
      offset_ += newline + 1 - begin_;
      begin_ = newline + 1;
      return Next::line;
    }
    if (at_eof_) {
      if (end_ == begin_) {
        return Next::end;
      }
      line = held.substr(begin_);
      offset_ += end_ - begin_;
      begin_ = end_;
      return Next::line;
    }
    scanned = end_ - begin_;  // the bytes already searched, after fill() moves them to the front
    const Next filled = fill();
    if (filled != Next::line) {
      return filled;
    }
    last_begin_ = begin_;  // fill() moved the line's bytes to the front
  }
}

// Goes back one line only, and only straight after next() returned one: each call overwrites the
// saved position.
void ManifestReader::unread() {
  // The line's bytes are still in the buffer: only fill() moves them, within next().
  begin_ = last_begin_;
  offset_ = last_offset_;
}

std::uint64_t fnv1a(std::span<const char> bytes, std::uint64_t hash) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  for (const char byte : bytes) {
    // Through unsigned char: a negative char would be sign-extended and flip the upper 56 bits
    // too.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kPrime;
  }
  return hash;
}

// Hashing the line and its LF in turn gives the hash of the raw bytes, and no LF is added for a
// last line that has none.
void add_to_identity(ManifestIdentity& identity, std::string_view line, std::uint64_t consumed) {
  identity.hash = fnv1a(line, identity.hash);
  if (consumed > line.size()) {
    // As a string_view, this is the LF alone: the bare literal would bring its NUL into the span.
    identity.hash = fnv1a(std::string_view("\n"), identity.hash);
  }
  identity.size += consumed;
}

// Folds into what the identity already holds, so it must start fresh; after a failed read it
// covers only the lines before.
bool identify_manifest(int fd, ManifestIdentity& identity) {
  ManifestReader reader(fd);
  std::string_view line;
  std::uint64_t before = 0;
  for (;;) {
    const ManifestReader::Next next = reader.next(line);
    if (next != ManifestReader::Next::line) {
      return next == ManifestReader::Next::end;
    }
    add_to_identity(identity, line, reader.offset() - before);
    before = reader.offset();
  }
}

}  // namespace qor4::batch
