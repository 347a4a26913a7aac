/*
 * Turns a measurement table into bytes and back. Encoding appends the header and the rows to one
 * buffer, hashes what is there, then adds the trailer. Decoding walks the same fields in the same
 * order, so a change of order or width on one side has to be made on the other and in the size
 * constants as well. Decoded rows gather in a vector of their own and reach the caller only once
 * trailer and hash agree, while the header is filled as it is read.
 */
#include "batch/table.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "manifest/manifest.h"
#include "shared/byte_order.h"

namespace qor4::batch {

namespace {

constexpr std::string_view kMagic = "QOR4TBL\n";
constexpr std::string_view kTrailer = "END\n";
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 4 + 8 + 8 + 8;
// 60 bytes: the numbers that follow a row's path, inode to mean. It serves decode_table as a lower
// bound on a row's size, so it must not exceed what a row with an empty path takes.
constexpr std::size_t kRowFixedBytes = 8 + 8 + 8 + 4 + 8 + 4 + 4 + 4 + 8 + 4;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void bytes(std::string_view text) {
    for (const char byte : text) {
      out_.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  void u32(std::uint32_t value) {
    std::array<std::uint8_t, 4> encoded{};
    put_u32_le(encoded, value);
    out_.insert(out_.end(), encoded.begin(), encoded.end());
  }
  void u64(std::uint64_t value) {
    std::array<std::uint8_t, 8> encoded{};
    put_u64_le(encoded, value);
    out_.insert(out_.end(), encoded.begin(), encoded.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Bounds-checked reads from the front of the bytes; once a read falls short every later one fails.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // On failure `taken` and the position stay as they were. The count is compared with the bytes
  // left rather than added to the position, so a huge count from a damaged file cannot wrap
  // around.
  bool take(std::size_t count, std::span<const std::uint8_t>& taken) {
    if (!ok_ || count > bytes_.size() - position_) {
      ok_ = false;
      return false;
    }
    taken = bytes_.subspan(position_, count);
    position_ += count;
    return true;
  }
  // A read that falls short gives 0, which a stored 0 gives too: only ok() tells them apart, so
  // callers may read several fields and check once afterwards.
  std::uint32_t u32() {
    std::span<const std::uint8_t> taken;
    return take(4, taken) ? u32_le_at(taken, 0) : 0;
  }
  std::uint64_t u64() {
    std::span<const std::uint8_t> taken;
    return take(8, taken) ? u64_le_at(taken, 0) : 0;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  // Stays at or below the size of the bytes, which keeps the subtractions in take() and left()
  // from wrapping.
  std::size_t position_ = 0;
  bool ok_ = true;
};

bool equals(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
  return fnv1a(std::span<const char>(reinterpret_cast<const char*>(bytes.data()),  // NOLINT
                                     bytes.size()));
}

}  // namespace

FileStamp stamp_of(const struct stat& file) {
  FileStamp stamp;
  stamp.inode = file.st_ino;
  stamp.size = static_cast<std::uint64_t>(file.st_size);
  stamp.modified_seconds = file.st_mtim.tv_sec;
  // Nanoseconds within a second stay below 1,000,000,000, so 32 bits hold them.
  stamp.modified_nanoseconds = static_cast<std::uint32_t>(file.st_mtim.tv_nsec);
  stamp.changed_seconds = file.st_ctim.tv_sec;
  stamp.changed_nanoseconds = static_cast<std::uint32_t>(file.st_ctim.tv_nsec);
  return stamp;
}

std::vector<std::uint8_t> encode_table(const TableHeader& header, std::span<const TableRow> rows) {
  std::vector<std::uint8_t> out;
  Writer writer(out);
  writer.bytes(kMagic);
  writer.u32(kTableVersion);
  writer.u32(header.shard);
  writer.u32(header.shards);
  writer.u64(header.manifest_size);
  writer.u64(header.manifest_hash);
  writer.u64(rows.size());
  for (const TableRow& row : rows) {
    writer.u32(static_cast<std::uint32_t>(row.path.size()));
    writer.bytes(row.path);
    writer.u64(row.stamp.inode);
    writer.u64(row.stamp.size);
    // Seconds before 1970 are negative and survive the trip through unsigned: -1 is written as
    // eight 0xFF bytes, and the cast in decode_table gives -1 again.
    writer.u64(static_cast<std::uint64_t>(row.stamp.modified_seconds));
    writer.u32(row.stamp.modified_nanoseconds);
    writer.u64(static_cast<std::uint64_t>(row.stamp.changed_seconds));
    writer.u32(row.stamp.changed_nanoseconds);
    writer.u32(static_cast<std::uint32_t>(row.status));
    // The floating-point results go out as their bit patterns, so a replay gets exactly the
    // measured values, with no rounding through text.
    writer.u32(std::bit_cast<std::uint32_t>(row.level.pixel_sum));
    writer.u64(std::bit_cast<std::uint64_t>(row.level.quotient));
    writer.u32(std::bit_cast<std::uint32_t>(row.level.mean));
  }
  // Taken before the trailer is appended: the hash covers header and rows but not the end mark,
  // which decode_table compares by itself. Hashing later would make every table read as damaged.
  const std::uint64_t hash = hash_of(out);
  writer.bytes(kTrailer);
  writer.u64(hash);
  return out;
}

const char* table_problem_text(TableProblem problem) {
  switch (problem) {
    case TableProblem::none:
      return "table read";
    case TableProblem::truncated:
      return "the table is truncated (a measure run that did not finish?)";
    case TableProblem::not_a_table:
      return "not a measurement table";
    case TableProblem::other_version:
      return "the table is of another format version";
    case TableProblem::damaged:
      return "the table's check value does not match its bytes";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new problem lacks its text.
  return "unknown table problem";
}

TableProblem decode_table(std::span<const std::uint8_t> bytes, TableHeader& header,
                          std::vector<TableRow>& rows) {
  rows.clear();
  Cursor cursor(bytes);
  std::span<const std::uint8_t> magic;
  // Fails only with fewer than 8 bytes, so the comparison below stays inside the mark. The three
  // bytes "QOR" count as truncated, "abc" as not a table.
  if (!cursor.take(kMagic.size(), magic)) {
    // A start of the mark is a table cut short; anything else is some other file.
    const bool starts_like_a_table =
        bytes.empty() || std::memcmp(bytes.data(), kMagic.data(), bytes.size()) == 0;
    return starts_like_a_table ? TableProblem::truncated : TableProblem::not_a_table;
  }
  if (!equals(magic, kMagic)) {
    return TableProblem::not_a_table;
  }
  // With the 36 bytes after the mark known to be there, none of the header reads below can fail,
  // so they go unchecked.
  if (cursor.left() < kHeaderBytes - kMagic.size()) {
    return TableProblem::truncated;
  }
  if (cursor.u32() != kTableVersion) {
    return TableProblem::other_version;
  }
  header.shard = cursor.u32();
  header.shards = cursor.u32();
  header.manifest_size = cursor.u64();
  header.manifest_hash = cursor.u64();
  // Not yet covered by the hash check, so it is bounded before memory is reserved for it. Dividing
  // avoids the overflow that count * 60 could have: with 600 bytes left, at most 10 rows pass.
  const std::uint64_t count = cursor.u64();
  // Each row takes at least its fixed part: a count beyond what the bytes can hold is a cut table.
  if (count > cursor.left() / kRowFixedBytes) {
    return TableProblem::truncated;
  }
  std::vector<TableRow> decoded;
  decoded.reserve(static_cast<std::size_t>(count));
  // A read that fails inside a row leaves zeros in its fields; the loop then ends and the check
  // after it drops all the rows.
  for (std::uint64_t i = 0; i < count && cursor.ok(); ++i) {
    TableRow row;
    const std::uint32_t length = cursor.u32();
    std::span<const std::uint8_t> path;
    if (!cursor.take(length, path)) {
      break;
    }
    row.path.assign(reinterpret_cast<const char*>(path.data()), path.size());  // NOLINT
    row.stamp.inode = cursor.u64();
    row.stamp.size = cursor.u64();
    row.stamp.modified_seconds = static_cast<std::int64_t>(cursor.u64());
    row.stamp.modified_nanoseconds = cursor.u32();
    row.stamp.changed_seconds = static_cast<std::int64_t>(cursor.u64());
    row.stamp.changed_nanoseconds = cursor.u32();
    row.status = static_cast<ReaderStatus>(cursor.u32());
    row.level.pixel_sum = std::bit_cast<float>(cursor.u32());
    row.level.quotient = std::bit_cast<double>(cursor.u64());
    row.level.mean = std::bit_cast<float>(cursor.u32());
    decoded.push_back(std::move(row));
  }
  // Where the trailer starts, noted before the trailer is taken: the hash is checked over exactly
  // the bytes before this point.
  const std::size_t body_end = cursor.position();
  std::span<const std::uint8_t> trailer;
  if (!cursor.ok() || !cursor.take(kTrailer.size(), trailer)) {
    return TableProblem::truncated;
  }
  const std::uint64_t stored_hash = cursor.u64();
  if (!cursor.ok()) {
    return TableProblem::truncated;
  }
  // Here the table is long enough, so a wrong end mark, bytes after the hash or a differing hash
  // mean damage. A damaged path length that runs past the end has already been reported as
  // truncated.
  if (!equals(trailer, kTrailer) || cursor.left() != 0 ||
      stored_hash != hash_of(bytes.first(body_end))) {
    return TableProblem::damaged;
  }
  rows = std::move(decoded);
  return TableProblem::none;
}

}  // namespace qor4::batch
