// The measurement table: what `qor4_batch measure` found for the images of one shard of a
// manifest, for a later replay (possibly on another machine of a shared filesystem) to trust
// while each image is unchanged.
//
// Layout, all numbers little-endian:
//   header  "QOR4TBL\n", u32 version, u32 shard, u32 shards, u64 manifest size,
//           u64 manifest hash (FNV-1a of its bytes), u64 row count
//   row     u32 path length, the path's bytes, u64 inode, u64 size, i64 + u32 modification time
//           (seconds, nanoseconds), i64 + u32 change time, i32 reader status, u32 pixel sum
//           (float bits), u64 quotient (double bits), u32 mean (float bits)
//   trailer "END\n", u64 FNV-1a of every byte before it
// The device number is left out on purpose: the nodes of a cluster see one shared filesystem
// under different device numbers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/gray_level.h"
#include "shared/status.h"

namespace qor4::batch {

inline constexpr std::uint32_t kTableVersion = 1;

// What identifies a file's content without its device: inode, size, modification and change time.
struct FileStamp {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::uint32_t changed_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& file);

struct TableHeader {
  std::uint32_t shard = 0;
  std::uint32_t shards = 1;
  std::uint64_t manifest_size = 0;
  std::uint64_t manifest_hash = 0;
};

struct TableRow {
  std::string path;
  FileStamp stamp;
  ReaderStatus status = ReaderStatus::ok;
  GrayLevel level;
};

// The whole table's bytes.
std::vector<std::uint8_t> encode_table(const TableHeader& header, std::span<const TableRow> rows);

enum class TableProblem : std::uint8_t { none, truncated, not_a_table, other_version, damaged };
const char* table_problem_text(TableProblem problem);

// Decodes a whole table; on any problem `rows` is left empty.
TableProblem decode_table(std::span<const std::uint8_t> bytes, TableHeader& header,
                          std::vector<TableRow>& rows);

}  // namespace qor4::batch
