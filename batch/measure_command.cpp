#include "batch/measure_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "batch/manifest_file.h"
#include "batch/measured_image.h"
#include "batch/messages.h"
#include "batch/pool.h"
#include "batch/table.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// Writes the table under a temporary name in the same folder, then renames it: a table that has
// its final name is whole. 0, or the errno of the call that failed.
int write_table_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = path + ".partial." + std::to_string(::getpid());
  constexpr mode_t kMode = 0666;
  const int fd = sys::open_with_flags(temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kMode);
  if (fd < 0) {
    return errno;
  }
  const bool written = sys::write_all(fd, bytes.data(), bytes.size()) == 0;
  const int write_error = errno;
  const bool closed = sys::close(fd) == 0;
  if (!written || !closed || sys::rename_path(temporary.c_str(), path.c_str()) != 0) {
    const int error = !written ? write_error : errno;
    static_cast<void>(sys::remove_path(temporary.c_str()));
    return error;
  }
  return 0;
}

}  // namespace

int run_measure(const MeasureOptions& options) {
  ManifestFile manifest;
  if (!manifest.open(options.manifest)) {
    return kExitTrouble;
  }
  // The distinct image paths in order of first appearance; path i belongs to shard i mod N.
  ManifestIdentity identity;
  ManifestReader reader(manifest.fd());
  std::unordered_set<std::string> seen;
  std::vector<std::string> mine;
  std::uint64_t distinct = 0;
  std::uint64_t before = 0;
  std::string_view line;
  ManifestReader::Next next = reader.next(line);
  for (; next == ManifestReader::Next::line; next = reader.next(line)) {
    add_to_identity(identity, line, reader.offset() - before);
    before = reader.offset();
    ManifestLine parsed;
    if (parse_manifest_line(line, parsed) && seen.emplace(parsed.image).second) {
      if (distinct % options.shards == options.shard) {
        mine.emplace_back(parsed.image);
      }
      ++distinct;
    }
  }
  if (next == ManifestReader::Next::read_failed) {
    complain(failed("cannot read the manifest " + options.manifest, errno));
    return kExitTrouble;
  }
  seen.clear();

  std::vector<MeasuredImage> results(mine.size());
  {
    ThreadSpaces spaces(options.jobs);
    Pool pool(options.jobs, "measuring", spaces.set_up());
    measure_all(pool, spaces, mine, results);
  }
  std::vector<TableRow> rows;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (results[i].measured) {
      rows.push_back(TableRow{std::move(mine[i]), results[i].stamp, results[i].measurement.status,
                              results[i].measurement.level});
    }
  }
  TableHeader header;
  header.shard = options.shard;
  header.shards = options.shards;
  header.manifest_size = identity.size;
  header.manifest_hash = identity.hash;
  const int error = write_table_file(options.output, encode_table(header, rows));
  if (error != 0) {
    complain(failed("cannot write the table " + options.output, error));
    return kExitTrouble;
  }
  return kExitDone;
}

}  // namespace qor4::batch
