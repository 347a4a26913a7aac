/*
 * Stores each record as a fixed-size byte block with a check value and reads back the later of two
 * such blocks after a restart. A caller opens the journal first, then records the report files,
 * then writes records; opening checks and locks the file before any byte of it changes. Reading
 * and writing share one layout of fixed offsets, so the encoding and decoding functions must
 * change together. The functions at the end work on a line's log instead: one measures it for a
 * record, the other cuts it back to that measure.
 */
#include "batch/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "batch/messages.h"
#include "manifest/manifest.h"
#include "shared/byte_order.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

constexpr std::array<char, 8> kHeaderMagic{'Q', 'O', 'R', '4', 'J', 'O', 'U', 'R'};
// Format 1 began with its first slot, under this magic.
constexpr std::array<char, 8> kFormatOneMagic{'Q', 'O', 'R', '4', 'J', 'R', 'N', 'L'};
constexpr std::array<char, 8> kSlotMagic{'Q', 'O', 'R', '4', 'S', 'L', 'O', 'T'};
// Magic 8, version 4, slot size 4 and two inodes of 8 each: 32 bytes.
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kCountsAt = 96;
// With 3 kinds and 9 statuses the counts take 8 * 27 = 216 bytes, so the examples start at 96 +
// 216 = 312.
constexpr std::size_t kExamplesAt = kCountsAt + 8 * LineCounts::kKinds * LineCounts::kStatuses;
constexpr std::size_t kExampleBytes = 128;
constexpr std::size_t kReasonAt = 16;  // within an example
constexpr std::size_t kReasonBytes = kExampleBytes - kReasonAt;
// 312 + 5 * 128 = 952. A change to the number of kinds, statuses or examples moves this and the
// slot size, which the header records and opening compares, so such a change needs a new format
// version.
constexpr std::size_t kCheckedBytes = kExamplesAt + RunReport::kExamples * kExampleBytes;
constexpr std::size_t kSlotBytes = kCheckedBytes + 8;  // the check value follows the checked bytes

using Header = std::array<std::uint8_t, kHeaderBytes>;
using Slot = std::array<std::uint8_t, kSlotBytes>;

// The caller must keep `at` + 4 within the array: the offsets are constants of the layout and the
// span does not check them.
template <std::size_t N>
void put32(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint32_t value) {
  put_u32_le(std::span(bytes).subspan(at).template first<4>(), value);
}
template <std::size_t N>
void put64(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint64_t value) {
  put_u64_le(std::span(bytes).subspan(at).template first<8>(), value);
}
std::uint32_t get32(const Slot& slot, std::size_t at) {
  return u32_le_at(slot, at);
}
std::uint64_t get64(const Slot& slot, std::size_t at) {
  return u64_le_at(slot, at);
}

// Row by kind, column by status: kind 1 with status 2 is at 96 + 8 * (1 * 9 + 2) = 184.
std::size_t count_position(std::size_t kind, std::size_t status) {
  return kCountsAt + 8 * (kind * LineCounts::kStatuses + status);
}

// Fills the report part of a slot that must arrive zeroed, because unused examples are left
// untouched and their zero line number is what ends the list for decode_report.
void encode_report(const JournalRecord& record, Slot& slot) {
  // A size of -1 (no such file) becomes all one bits here and turns back into -1 when
  // decode_report casts it.
  put64(slot, 80, static_cast<std::uint64_t>(record.status_file_size));
  put64(slot, 88, static_cast<std::uint64_t>(record.explain_file_size));
  for (std::size_t kind = 0; kind < LineCounts::kKinds; ++kind) {
    for (std::size_t status = 0; status < LineCounts::kStatuses; ++status) {
      put64(slot, count_position(kind, status), record.counts.by_kind.at(kind).at(status));
    }
  }
  for (std::size_t i = 0; i < record.first_failures.size() && i < RunReport::kExamples; ++i) {
    const FailedLine& failed_line = record.first_failures[i];
    const std::size_t at = kExamplesAt + i * kExampleBytes;
    // A longer reason is cut to fit: of 150 bytes the first 112 are kept and the stored length
    // says 112, so the copy cannot run into the next example.
    const std::size_t length = std::min(failed_line.reason.size(), kReasonBytes);
    put64(slot, at, failed_line.line);
    put32(slot, at + 8, static_cast<std::uint32_t>(failed_line.status));
    put32(slot, at + 12, static_cast<std::uint32_t>(length));
    std::memcpy(&slot.at(at + kReasonAt), failed_line.reason.data(), length);
  }
}

void decode_report(const Slot& slot, JournalRecord& record) {
  record.status_file_size = static_cast<std::int64_t>(get64(slot, 80));
  record.explain_file_size = static_cast<std::int64_t>(get64(slot, 88));
  for (std::size_t kind = 0; kind < LineCounts::kKinds; ++kind) {
    for (std::size_t status = 0; status < LineCounts::kStatuses; ++status) {
      record.counts.by_kind.at(kind).at(status) = get64(slot, count_position(kind, status));
    }
  }
  record.first_failures.clear();
  for (std::size_t i = 0; i < RunReport::kExamples; ++i) {
    const std::size_t at = kExamplesAt + i * kExampleBytes;
    const std::uint64_t line = get64(slot, at);
    // Manifest lines count from 1, so a zero line number marks an example that was not filled, and
    // none follow it.
    if (line == 0) {
      break;
    }
    // The length is capped again on reading, so the string stays within its example whatever the
    // slot holds.
    const std::size_t length = std::min<std::size_t>(get32(slot, at + 12), kReasonBytes);
    const auto* reason = reinterpret_cast<const char*>(&slot.at(at + kReasonAt));  // NOLINT
    record.first_failures.push_back(
        FailedLine{line, static_cast<int>(get32(slot, at + 8)), std::string(reason, length)});
  }
}

// The array must be at least as long as the magic, since the comparison reads the magic's full
// length from it.
template <std::size_t N, std::size_t M>
bool starts_with(const std::array<std::uint8_t, N>& bytes, const std::array<char, M>& magic) {
  return std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

Header encode_header(const ReportFileInodes& kept) {
  Header header{};
  std::memcpy(header.data(), kHeaderMagic.data(), kHeaderMagic.size());
  put32(header, 8, kJournalVersion);
  put32(header, 12, kSlotBytes);
  put64(header, 16, kept.status_file);
  put64(header, 24, kept.explain_file);
  return header;
}

// Covers bytes 0 to 951 and leaves out the value itself, which is stored at 952.
std::uint64_t check_value(const Slot& slot) {
  return fnv1a(std::span<const char>(reinterpret_cast<const char*>(slot.data()),  // NOLINT
                                     kCheckedBytes));
}

// Starts from a zeroed slot, so the gaps between fields and the unused examples have fixed bytes.
// The check value has to be computed last, after every other field is in place.
Slot encode(const JournalRecord& record) {
  Slot slot{};
  std::memcpy(slot.data(), kSlotMagic.data(), kSlotMagic.size());
  put32(slot, 8, static_cast<std::uint32_t>(record.kind));
  put64(slot, 16, record.sequence);
  put64(slot, 24, record.line);
  put64(slot, 32, record.manifest_offset);
  put64(slot, 40, static_cast<std::uint64_t>(record.log_size));
  put32(slot, 48, static_cast<std::uint32_t>(record.image_status));
  // The measurement is stored as raw bits, not as text or a rounded number, so a resumed line gets
  // exactly the values the first run had.
  put32(slot, 52, std::bit_cast<std::uint32_t>(record.level.pixel_sum));
  put64(slot, 56, std::bit_cast<std::uint64_t>(record.level.quotient));
  put32(slot, 64, std::bit_cast<std::uint32_t>(record.level.mean));
  put64(slot, 72, record.manifest_hash);
  encode_report(record, slot);
  put64(slot, kCheckedBytes, check_value(slot));
  return slot;
}

// Leaves `record` untouched when the magic or the check value does not match, as with a slot half
// overwritten by a killed write.
bool decode(const Slot& slot, JournalRecord& record) {
  if (!starts_with(slot, kSlotMagic) || get64(slot, kCheckedBytes) != check_value(slot)) {
    return false;
  }
  record.kind = static_cast<JournalRecord::Kind>(get32(slot, 8));
  record.sequence = get64(slot, 16);
  record.line = get64(slot, 24);
  record.manifest_offset = get64(slot, 32);
  record.log_size = static_cast<std::int64_t>(get64(slot, 40));
  record.image_status = static_cast<ReaderStatus>(get32(slot, 48));
  record.level.pixel_sum = std::bit_cast<float>(get32(slot, 52));
  record.level.quotient = std::bit_cast<double>(get64(slot, 56));
  record.level.mean = std::bit_cast<float>(get32(slot, 64));
  record.manifest_hash = get64(slot, 72);
  decode_report(slot, record);
  return true;
}

// Slot 0 is at 32 and slot 1 at 32 + 960 = 992.
off_t slot_position(std::size_t index) {
  return static_cast<off_t>(kHeaderBytes + index * kSlotBytes);
}

// A short read, as when the file ends before this slot, counts as no record, just as a failed
// check does.
bool read_slot(int fd, std::size_t index, JournalRecord& record) {
  Slot slot{};
  const ssize_t got = sys::read_at(fd, slot.data(), slot.size(), slot_position(index));
  return got == static_cast<ssize_t>(slot.size()) && decode(slot, record);
}

// Writes all of `bytes` at `position`, through the one write loop.
bool write_at(int fd, std::span<const std::uint8_t> bytes, off_t position) {
  return sys::seek_from_start(fd, position) == position &&
         sys::write_all(fd, bytes.data(), bytes.size()) == 0;
}

}  // namespace

// Closing the descriptor also gives up the flock, which lasts as long as the open file does.
Journal::~Journal() {
  if (fd_ >= 0) {
    static_cast<void>(sys::close(fd_));
  }
}

Journal::Opened Journal::open(const char* path, bool resume, const FileKey* manifest) {
  Opened opened;
  const std::string name(path);
  // Never O_TRUNC: whether the file may be emptied is known only once it has been looked at.
  constexpr mode_t kMode = 0666;
  fd_ = sys::open_with_flags(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, kMode);
  if (fd_ < 0) {
    opened.problem = failed("cannot open the journal " + name, errno);
    return opened;
  }
  struct stat file {};
  if (sys::file_status(fd_, file) != 0) {
    opened.problem = failed("cannot open the journal " + name, errno);
    return opened;
  }
  key_ = key_of(file);
  // Compared by file key rather than by name, so the manifest is recognised under another name or
  // through a link, and before anything could empty it.
  if (manifest != nullptr && key_ == *manifest) {
    opened.problem = "the journal " + name + " is the manifest";
    return opened;
  }
  if (!S_ISREG(file.st_mode)) {
    opened.problem = "the journal " + name + " is not a regular file";
    return opened;
  }
  if (sys::lock_exclusive_now(fd_) != 0) {
    // Kept at once, because building the messages below may change errno.
    const int error = errno;
    if (error == EWOULDBLOCK) {
      opened.problem = "the journal " + name + " is held by another batch";
      return opened;
    }
    if (error != ENOLCK && error != EOPNOTSUPP && error != EINVAL) {
      opened.problem = failed("cannot lock the journal " + name, error);
      return opened;
    }
    // A filesystem without locks: a second batch on this journal is not kept out.
    opened.warning = failed("cannot lock the journal " + name + ", going on without", error);
  }
  // Sized again under the lock: another batch may have written it meanwhile.
  if (sys::file_status(fd_, file) != 0) {
    opened.problem = failed("cannot open the journal " + name, errno);
    return opened;
  }
  if (file.st_size > 0) {
    // Runs without `resume` too: a non-empty file that is not a journal of this format is refused
    // rather than emptied, which protects a file named by mistake.
    opened.problem = check_existing(path, resume, file.st_size);
    if (!opened.problem.empty()) {
      return opened;
    }
  }
  if (resume && file.st_size > 0) {
    JournalRecord record;
    if (latest(record)) {
      // The next record thus goes into the slot that does not hold the latest one. After record 7
      // in slot 0, number 8 goes to slot 1.
      next_sequence_ = record.sequence + 1;
    } else {
      // A header alone: killed before the first record (perhaps before the header named the
      // status and explain files), so no line had an effect and the batch starts at the top, with
      // the files this resume names.
      fresh_ = true;
    }
    Header header{};
    if (sys::read_at(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      opened.problem = failed("cannot read the journal " + name, errno);
      return opened;
    }
    kept_ = ReportFileInodes{u64_le_at(header, 16), u64_le_at(header, 24)};
    opened.ok = true;
    return opened;
  }
  fresh_ = true;
  const Header header = encode_header(kept_);
  // Emptying comes before the header, so no whole slot of an earlier run is left for latest() to
  // find.
  if ((file.st_size > 0 && sys::truncate_to(fd_, 0) != 0) || !write_at(fd_, header, 0)) {
    opened.problem = failed("cannot write the journal " + name, errno);
    return opened;
  }
  opened.ok = true;
  return opened;
}

// Why the non-empty journal cannot be used, or nothing.
std::string Journal::check_existing(const char* path, bool resume, off_t size) const {
  const std::string name(path);
  Header header{};
  const ssize_t got = sys::read_at(fd_, header.data(), header.size(), 0);
  if (got < 0) {
    return failed("cannot read the journal " + name, errno);
  }
  if (got == static_cast<ssize_t>(header.size()) && starts_with(header, kFormatOneMagic)) {
    return "the journal " + name + " was written by an earlier qor4_batch (format 1)";
  }
  if (got != static_cast<ssize_t>(header.size()) || !starts_with(header, kHeaderMagic)) {
    return "the file " + name + " is not a journal";
  }
  const std::uint32_t version = u32_le_at(header, 8);
  if (version != kJournalVersion || u32_le_at(header, 12) != kSlotBytes) {
    return "the journal " + name + " has format " + std::to_string(version) + ", not " +
           std::to_string(kJournalVersion);
  }
  // A header alone: killed before its first record, nothing to resume. Slot bytes without one
  // whole record: damaged, and where the batch got to is unknown.
  JournalRecord record;
  // At exactly 32 bytes the file is a bare header and passes; from 33 bytes on at least one slot
  // must decode.
  if (resume && size > static_cast<off_t>(kHeaderBytes) && !latest(record)) {
    return "the journal " + name + " holds no whole record";
  }
  return {};
}

// A fresh journal has its header rewritten in place, so this belongs before the first record: a
// kill afterwards then leaves a header that names the right files. A resumed journal with records
// is only compared, not written.
bool Journal::record_report_files(const ReportFileInodes& files) {
  if (!fresh_) {
    return files == kept_;
  }
  kept_ = files;
  const Header header = encode_header(kept_);
  return write_at(fd_, header, 0);
}

bool Journal::latest(JournalRecord& record) const {
  JournalRecord first;
  JournalRecord second;
  const bool has_first = read_slot(fd_, 0, first);
  const bool has_second = read_slot(fd_, 1, second);
  if (!has_first && !has_second) {
    return false;
  }
  // The higher sequence wins when both slots are whole: 7 in slot 0 and 6 in slot 1 gives 7. If a
  // kill tore record 7, its slot fails the check and 6 is returned.
  record = !has_second || (has_first && first.sequence > second.sequence) ? first : second;
  return true;
}

bool Journal::write(JournalRecord record) {
  record.sequence = next_sequence_;
  const Slot slot = encode(record);
  // Records 1, 2, 3 go to slots 0, 1, 0, so the one being overwritten is the older. The sequence
  // advances only after a full write; after a failure the next try uses the same slot and the
  // latest whole record stays.
  if (!write_at(fd_, slot, slot_position((record.sequence - 1) % 2))) {
    return false;
  }
  ++next_sequence_;
  return true;
}

std::int64_t log_size_for_journal(const char* log_path, FileKey& key) {
  struct stat file {};
  if (sys::path_status(log_path, file) != 0) {
    // Any error other than a missing file is recorded as not regular, which makes restore_log
    // leave that log alone. `key` is not set on either path.
    return errno == ENOENT ? kLogMissing : kLogNotRegular;
  }
  key = key_of(file);
  return S_ISREG(file.st_mode) ? static_cast<std::int64_t>(file.st_size) : kLogNotRegular;
}

LogRestore restore_log(const char* log_path, std::int64_t size) {
  if (size == kLogNotRegular) {
    return LogRestore::done;
  }
  struct stat file {};
  if (sys::path_status(log_path, file) != 0) {
    // Missing: the line never created it.
    return errno == ENOENT ? LogRestore::done : LogRestore::cut_failed;
  }
  if (!S_ISREG(file.st_mode)) {
    return LogRestore::done;
  }
  const off_t keep = size == kLogMissing ? 0 : static_cast<off_t>(size);
  // The log is only ever shortened here. With 500 recorded and 540 now, 40 bytes are cut; at 500
  // or fewer there is nothing to remove.
  if (file.st_size <= keep) {
    return LogRestore::done;
  }
  // The size is read again after the cut, so that a file which did not end at the kept size is
  // reported as other_size.
  if (sys::truncate_path(log_path, keep) != 0 || sys::path_status(log_path, file) != 0) {
    return LogRestore::cut_failed;
  }
  return file.st_size == keep ? LogRestore::done : LogRestore::other_size;
}

}  // namespace qor4::batch
