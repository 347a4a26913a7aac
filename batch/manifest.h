// The batch manifest: one run per line, five TAB-separated fields (verb, image, template,
// configuration, log), each field the exact bytes of the path a program would be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qor4::batch {

enum class Verb : std::uint8_t { enroll, match };

// The five fields of a well-formed line; the paths view the line's own bytes.
struct ManifestLine {
  Verb verb = Verb::enroll;
  std::string_view image;
  std::string_view template_path;
  std::string_view config;
  std::string_view log;
};

// Splits one line (without its LF) into its fields. False for a malformed line: not exactly five
// fields, an unknown verb, or a NUL byte anywhere (a NUL cannot be passed in an argument).
bool parse_manifest_line(std::string_view line, ManifestLine& parsed);

// Reads a manifest from a file descriptor one line at a time, holding only the current line (and
// one read buffer) in memory, however long the manifest is.
class ManifestReader {
 public:
  explicit ManifestReader(int fd) : fd_(fd) {}

  enum class Next : std::uint8_t { line, end, read_failed };
  // The next line, without its LF; a last line without LF counts, and nothing follows a final LF.
  // `line` stays valid until the next call.
  Next next(std::string_view& line);
  // Bytes of the manifest consumed so far (the start of the line the next call returns).
  [[nodiscard]] std::uint64_t offset() const { return offset_; }
  // Skips lines until `offset` bytes have been consumed; false when the manifest ends before or a
  // read fails.
  bool skip_to(std::uint64_t offset);

 private:
  bool fill();

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t begin_ = 0;  // first unconsumed byte in buffer_
  std::size_t end_ = 0;    // one past the last byte read into buffer_
  bool at_eof_ = false;
  std::uint64_t offset_ = 0;
};

// 64-bit FNV-1a over bytes, continued from `hash`: the manifest's identity in tables.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::span<const char> bytes, std::uint64_t hash = kFnvOffset);

}  // namespace qor4::batch
