// Arbitrary bytes as qor4_batch's two inputs: as a manifest, read through the streaming reader
// (its lines must be the LF-separated pieces, and a well-formed line's fields put back together
// with TABs must give the line again), and as a measurement table (a table it accepts must encode
// back to exactly the same bytes). A broken rule aborts; the sanitizers catch the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/table.h"
#include "manifest/manifest.h"

namespace {

void check_manifest(std::string_view bytes) {
  const int fd = ::memfd_create("manifest", MFD_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return;
  }
  qor4::batch::ManifestReader reader(fd);
  std::string_view line;
  std::size_t start = 0;
  while (reader.next(line) == qor4::batch::ManifestReader::Next::line) {
    std::size_t stop = bytes.find('\n', start);
    if (stop == std::string_view::npos) {
      stop = bytes.size();
    }
    if (start >= bytes.size() || line != bytes.substr(start, stop - start) ||
        reader.offset() != std::min(stop + 1, bytes.size())) {
      std::abort();
    }
    start = stop + 1;
    qor4::batch::ManifestLine parsed;
    if (qor4::batch::parse_manifest_line(line, parsed)) {
      const std::string verb(line.substr(0, line.find('\t')));
      const std::string joined = verb + "\t" + std::string(parsed.image) + "\t" +
                                 std::string(parsed.template_path) + "\t" +
                                 std::string(parsed.config) + "\t" + std::string(parsed.log);
      if (joined != line || line.find('\0') != std::string_view::npos) {
        std::abort();
      }
    }
  }
  if (start < bytes.size()) {
    std::abort();  // the reader stopped before the end
  }
  ::close(fd);
}

void check_table(std::span<const std::uint8_t> bytes) {
  qor4::batch::TableHeader header;
  std::vector<qor4::batch::TableRow> rows;
  if (qor4::batch::decode_table(bytes, header, rows) == qor4::batch::TableProblem::none) {
    const std::vector<std::uint8_t> again = qor4::batch::encode_table(header, rows);
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
      std::abort();
    }
  } else if (!rows.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_manifest(std::string_view(reinterpret_cast<const char*>(data), size));  // NOLINT
  check_table(bytes);
  return 0;
}
