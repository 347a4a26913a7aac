/*
 * Brings measurement tables into the batch's file facts, all or none. The manifest is identified
 * once; each table is then read whole, decoded and held against that identity, and its rows join
 * one list. Only when the last table has passed are the facts changed, in a single step, so a
 * refused table leaves them as they were.
 */
#include "batch/table_facts.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "batch/messages.h"
#include "batch/table.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// 0, or the errno of the call that failed.
int read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = sys::open_with_flags(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return errno;
  }
  std::array<std::uint8_t, 1 << 16> block{};
  int error = 0;
  for (;;) {
    const ssize_t got = sys::read(fd, block.data(), block.size());
    // A signal that interrupts the read is no failure: the read is made again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // errno is saved before the close below, which may overwrite it.
      error = got == 0 ? 0 : errno;
      break;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
  }
  static_cast<void>(sys::close(fd));
  return error;
}

// "K/N", the shard a table names.
std::string shard_text(const TableHeader& header) {
  std::string text = std::to_string(header.shard);
  text += '/';
  text += std::to_string(header.shards);
  return text;
}

}  // namespace

bool load_tables(const std::vector<std::string>& tables, const std::string& manifest_path,
                 int manifest_fd, FileFacts& facts) {
  if (tables.empty()) {
    return true;
  }
  // The manifest is read here to identify it and then again by the batch, so it must be possible
  // to go back to its start, which a pipe does not allow.
  if (manifest_path == "-") {
    complain("--table needs the manifest as a file, not standard input");
    return false;
  }
  ManifestIdentity identity;
  // The seek matters as much as the identity: without it the next reader of this descriptor would
  // start at the manifest's end and find no lines.
  if (!identify_manifest(manifest_fd, identity) || sys::seek_from_start(manifest_fd, 0) != 0) {
    complain(failed("cannot read the manifest " + manifest_path, errno));
    return false;
  }
  std::vector<TableRow> all_rows;
  for (const std::string& table : tables) {
    std::vector<std::uint8_t> bytes;
    const int error = read_whole_file(table, bytes);
    if (error != 0) {
      complain(failed("cannot read the table " + table, error));
      return false;
    }
    TableHeader header;
    std::vector<TableRow> rows;
    const TableProblem problem = decode_table(bytes, header, rows);
    if (problem != TableProblem::none) {
      complain(table + ": " + table_problem_text(problem));
      return false;
    }
    // Size and hash must both match, so a table made before an edit of the manifest is refused,
    // even if the edit kept its length.
    if (header.manifest_size != identity.size || header.manifest_hash != identity.hash) {
      std::string message = table + ": measured for another manifest (shard ";
      message += shard_text(header);
      message += "), not ";
      message += manifest_path;
      complain(message);
      return false;
    }
    // Shards count from 0: of 4 shards, 3 is the last, and "4/4" is refused.
    if (header.shards == 0 || header.shard >= header.shards) {
      complain(table + ": names shard " + shard_text(header) + ", which does not exist");
      return false;
    }
    all_rows.insert(all_rows.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
  }
  facts.change([&] {
    for (TableRow& row : all_rows) {
      // Not seen, and learnt before every write of the batch.
      const FactSource source{false, FileKey{}, row.stamp, 0};
      // When two rows name the same path, the later one replaces the earlier, so the order of the
      // tables decides. The path is moved out, as the list is not used again.
      facts.images[std::move(row.path)] =
          FileFacts::Image{source, Measurement{row.status, row.level}};
    }
  });
  return true;
}

}  // namespace qor4::batch
