// Arbitrary bytes as a result log for qor4_eval report: read in ranges cut at arbitrary offsets,
// its lines must be those of one read in order; a line read as either kind must be put back
// together from its fields exactly, and be the line a run of those paths writes; a score's
// threshold text must read back as the same score. A broken rule aborts; the sanitizers catch
// the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "eval/counting.h"
#include "eval/line_source.h"
#include "eval/log_line.h"

namespace {

using qor4::eval::LineSource;

std::vector<std::string> lines_of(int fd, bool seekable, std::uint64_t begin, std::uint64_t end) {
  LineSource source(fd, seekable, begin, end, 16);  // a small block: lines longer than it
  std::vector<std::string> lines;
  std::string_view line;
  std::uint64_t offset = 0;
  while (source.next(line, offset) == LineSource::Next::line) {
    lines.emplace_back(line);
  }
  return lines;
}

void check_ranges(std::string_view bytes) {
  const int fd = ::memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return;
  }
  const std::vector<std::string> whole = lines_of(fd, true, 0, bytes.size());
  // Three ranges cut where the first bytes say.
  const std::uint64_t size = bytes.size();
  const std::uint64_t cut1 = size == 0 ? 0 : static_cast<unsigned char>(bytes[0]) % (size + 1);
  const std::uint64_t cut2 =
      size < 2 ? cut1 : cut1 + static_cast<unsigned char>(bytes[1]) % (size - cut1 + 1);
  std::vector<std::string> pieces = lines_of(fd, true, 0, cut1);
  for (const auto& [begin, end] : {std::pair{cut1, cut2}, std::pair{cut2, size}}) {
    const std::vector<std::string> part = lines_of(fd, true, begin, end);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  if (pieces != whole) {
    std::abort();
  }
  ::close(fd);
}

void check_line(std::string_view line) {
  using qor4::eval::LineKind;
  const qor4::eval::LogLine parsed = qor4::eval::parse_log_line(line);
  if (parsed.kind != LineKind::enrolment && parsed.kind != LineKind::matching) {
    return;
  }
  const bool matching = parsed.kind == LineKind::matching;
  std::string back = std::string(parsed.image) + " " + std::string(parsed.template_path) +
                     (parsed.ok ? " OK" : " FAIL");
  if (matching) {
    back += " " + std::string(parsed.score.size() < 8 ? 8 - parsed.score.size() : 0, ' ') +
            std::string(parsed.score);
  }
  if (back != line || parsed.image.find(' ') != std::string_view::npos ||
      parsed.template_path.find(' ') != std::string_view::npos) {
    std::abort();
  }
  qor4::eval::LogLine expected;
  if (!qor4::eval::read_expected_line(line, matching, parsed.image, parsed.template_path,
                                      expected) ||
      expected.ok != parsed.ok || expected.score != parsed.score) {
    std::abort();
  }
  if (matching && parsed.score_value.kind != qor4::eval::Score::Kind::none) {
    std::string threshold;
    const qor4::eval::ScoreKey key = qor4::eval::key_of(parsed.score_value);
    qor4::eval::append_threshold(key, threshold);
    qor4::eval::Score again;
    if (!qor4::eval::parse_score(threshold, again)) {
      std::abort();
    }
    const qor4::eval::ScoreKey key_again = qor4::eval::key_of(again);
    if (key < key_again || key_again < key) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands bytes; the reader takes characters.
  const std::string_view bytes(reinterpret_cast<const char*>(data),  // NOLINT
                               size);
  check_ranges(bytes);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    check_line(
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return 0;
}
