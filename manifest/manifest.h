// The batch manifest: one run per line, five TAB-separated fields (verb, image, template,
// configuration, log), each field the exact bytes of the path a program would be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "manifest/input_wait.h"
#include "shared/run_paths.h"

namespace qor4::batch {

enum class Verb : std::uint8_t { enroll, match };

// What a line is: a run, no run at all (an empty line, one holding only a CR, or a comment, which
// begins with #: the batch passes over them without a status), or a malformed line and why.
enum class LineKind : std::uint8_t { run, blank, comment, field_count, unknown_verb, nul_byte };

// True for the kinds that are not runs and get no status.
constexpr bool is_passed_over(LineKind kind) {
  return kind == LineKind::blank || kind == LineKind::comment;
}

// The five fields of a well-formed line; the paths view the line's own bytes. For a malformed
// line, `field_count` and `first_field` say what was wrong.
struct ManifestLine {
  LineKind kind = LineKind::field_count;
  std::size_t field_count = 0;
  std::string_view first_field;
  Verb verb = Verb::enroll;
  std::string_view image;
  std::string_view template_path;
  std::string_view config;
  std::string_view log;
};

// Splits one line (without its LF) into its fields and sets `parsed.kind`. False for every line
// that is not a run: blank, a comment, or malformed (not exactly five fields, an unknown verb, or a
// NUL byte anywhere, which cannot be passed in an argument).
bool parse_manifest_line(std::string_view line, ManifestLine& parsed);

// A line as the batch runs it: its verb and its four paths as the C strings a program is given.
struct RunLine {
  bool well_formed = false;
  LineKind kind = LineKind::field_count;
  std::size_t field_count = 0;  // for a malformed line: what it was
  std::string_view first_field;
  bool ends_in_cr = false;  // a CR before the LF: it is the last byte of the log's path
  Verb verb = Verb::enroll;
  RunPaths paths;
};
// Parses the line held in `line_and_end` (its bytes and one more byte after them, which the
// caller owns) and, when it is well formed, makes each field a C string in place: each TAB and
// the byte after the line become NULs. A malformed line is left as it is.
RunLine parse_run_line(std::span<char> line_and_end);

// Reads a manifest from a file descriptor one line at a time, holding only the current line (and
// one read buffer) in memory, however long the manifest is.
class ManifestReader {
 public:
  // `waits`: for a manifest whose input can pause (a pipe, a terminal), what it waits for
  // together with its input (the stop signals); null for a regular file, which is read straight on.
  explicit ManifestReader(int fd, InputWait* waits = nullptr) : fd_(fd), waits_(waits) {}

  enum class Next : std::uint8_t { line, end, read_failed, paused, stopped };
  // The next line, without its LF; a last line without LF counts, and nothing follows a final LF.
  // `line` stays valid until the next call. With `waits` only: paused when no whole line is read
  // and no input is ready (the caller runs the lines it has; the next call waits for input), and
  // stopped when a stop came first.
  Next next(std::string_view& line);
  // Bytes of the manifest consumed so far (the start of the line the next call returns).
  [[nodiscard]] std::uint64_t offset() const { return offset_; }
  // Gives back the line the last next() returned: the next call returns it again.
  void unread();

 private:
  Next fill();

  int fd_;
  InputWait* waits_;
  bool paused_ = false;  // the last fill found no input: the next one waits for it
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t begin_ = 0;          // first unconsumed byte in buffer_
  std::size_t last_begin_ = 0;     // begin_ before the last line
  std::uint64_t last_offset_ = 0;  // offset_ before the last line
  std::size_t end_ = 0;            // one past the last byte read into buffer_
  bool at_eof_ = false;
  std::uint64_t offset_ = 0;
};

// 64-bit FNV-1a over bytes, continued from `hash`: the manifest's identity in tables.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::span<const char> bytes, std::uint64_t hash = kFnvOffset);

// A manifest's identity: its size and the hash of its bytes.
struct ManifestIdentity {
  std::uint64_t size = 0;
  std::uint64_t hash = kFnvOffset;
};
// Folds a line just read into the identity; `consumed` is what the reader moved past for it.
void add_to_identity(ManifestIdentity& identity, std::string_view line, std::uint64_t consumed);
// Reads the manifest open as `fd` to its end: false when a read fails.
bool identify_manifest(int fd, ManifestIdentity& identity);

}  // namespace qor4::batch
