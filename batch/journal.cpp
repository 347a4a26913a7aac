/*
 * Stores JournalRecords in two fixed slots of a file and reads the newer whole one back. A write
 * goes through encode, which seals the slot with a hash, and replaces the older slot; latest
 * decodes both and compares their sequences. open must succeed before either, since it sets the
 * descriptor and continues the numbering from what the file holds. The two log functions measure a
 * log before a line runs and cut it back on resume.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

#include "manifest.h"

namespace qor4::batch {

namespace {

constexpr std::array<char, 8> kMagic{'Q', 'O', 'R', '4', 'J', 'R', 'N', 'L'};
constexpr std::size_t kSlotBytes = 96;
// Bytes 0 to 79 are hashed, 80 to 87 hold the hash and the rest stay zero. A new field must end by
// byte 80 to be covered.
constexpr std::size_t kCheckedBytes = 80;  // the check value follows these

using Slot = std::array<std::uint8_t, kSlotBytes>;

// Stores the least significant byte first whatever the machine's order: 0x0102 in 4 bytes becomes
// 02 01 00 00, and get rebuilds it.
void put(Slot& slot, std::size_t at, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    slot.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint64_t get(const Slot& slot, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value |= std::uint64_t{slot.at(at + i)} << (8 * i);
  }
  return value;
}

std::uint64_t check_value(const Slot& slot) {
  return fnv1a(std::span<const char>(reinterpret_cast<const char*>(slot.data()),  // NOLINT
                                     kCheckedBytes));
}

Slot encode(const JournalRecord& record) {
  Slot slot{};
  std::memcpy(slot.data(), kMagic.data(), kMagic.size());
  put(slot, 8, static_cast<std::uint32_t>(record.kind), 4);
  put(slot, 16, record.sequence, 8);
  put(slot, 24, record.line, 8);
  put(slot, 32, record.manifest_offset, 8);
  put(slot, 40, static_cast<std::uint64_t>(record.log_size), 8);
  put(slot, 48, static_cast<std::uint32_t>(record.image_status), 4);
  // Floating-point values travel as their bit patterns, so a resumed line gets exactly the
  // measurement that was recorded.
  put(slot, 52, std::bit_cast<std::uint32_t>(record.level.pixel_sum), 4);
  put(slot, 56, std::bit_cast<std::uint64_t>(record.level.quotient), 8);
  put(slot, 64, std::bit_cast<std::uint32_t>(record.level.mean), 4);
  // Must come last, since the hash covers the bytes put before it.
  put(slot, kCheckedBytes, check_value(slot), 8);
  return slot;
}

bool decode(const Slot& slot, JournalRecord& record) {
  if (std::memcmp(slot.data(), kMagic.data(), kMagic.size()) != 0 ||
      get(slot, kCheckedBytes, 8) != check_value(slot)) {
    return false;
  }
  record.kind = static_cast<JournalRecord::Kind>(get(slot, 8, 4));
  record.sequence = get(slot, 16, 8);
  record.line = get(slot, 24, 8);
  record.manifest_offset = get(slot, 32, 8);
  record.log_size = static_cast<std::int64_t>(get(slot, 40, 8));
  record.image_status = static_cast<ReaderStatus>(get(slot, 48, 4));
  record.level.pixel_sum = std::bit_cast<float>(static_cast<std::uint32_t>(get(slot, 52, 4)));
  record.level.quotient = std::bit_cast<double>(get(slot, 56, 8));
  record.level.mean = std::bit_cast<float>(static_cast<std::uint32_t>(get(slot, 64, 4)));
  return true;
}

bool read_slot(int fd, std::size_t index, JournalRecord& record) {
  Slot slot{};
  // A short read, as from an empty file, counts as no record.
  const ssize_t got = ::pread(fd, slot.data(), slot.size(), static_cast<off_t>(index * kSlotBytes));
  return got == static_cast<ssize_t>(slot.size()) && decode(slot, record);
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) {
    static_cast<void>(::close(fd_));
  }
}

bool Journal::open(const char* path, bool keep) {
  constexpr mode_t kMode = 0666;
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (keep ? 0 : O_TRUNC);
  fd_ = ::open(path, flags, kMode);
  if (fd_ < 0) {
    return false;
  }
  JournalRecord record;
  if (latest(record)) {
    next_sequence_ = record.sequence + 1;
  }
  return true;
}

bool Journal::latest(JournalRecord& record) const {
  JournalRecord first;
  JournalRecord second;
  const bool has_first = read_slot(fd_, 0, first);
  const bool has_second = read_slot(fd_, 1, second);
  if (!has_first && !has_second) {
    return false;
  }
  record = !has_second || (has_first && first.sequence > second.sequence) ? first : second;
  return true;
}

bool Journal::write(JournalRecord record) {
  record.sequence = next_sequence_;
  const Slot slot = encode(record);
  // Odd sequences go to slot 1 and even ones to slot 0. After a latest record of 7, record 8
  // overwrites 6, so 7 survives if the write is torn.
  const auto at = static_cast<off_t>((record.sequence % 2) * kSlotBytes);
  ssize_t written = -1;
  do {
    written = ::pwrite(fd_, slot.data(), slot.size(), at);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(slot.size())) {
    return false;
  }
  // Advances only after a full write, so a failed one leaves the number, and with it the slot, for
  // the next try.
  ++next_sequence_;
  return true;
}

std::int64_t log_size_for_journal(const char* log_path) {
  struct stat file {};
  if (::stat(log_path, &file) != 0) {
    // A failure other than a missing file is recorded as not regular, which makes restore_log
    // leave the path alone.
    return errno == ENOENT ? kLogMissing : kLogNotRegular;
  }
  return S_ISREG(file.st_mode) ? static_cast<std::int64_t>(file.st_size) : kLogNotRegular;
}

void restore_log(const char* log_path, std::int64_t size) {
  if (size == kLogNotRegular) {
    return;
  }
  struct stat file {};
  if (::stat(log_path, &file) != 0 || !S_ISREG(file.st_mode)) {
    return;  // the line never created it
  }
  const off_t keep = size == kLogMissing ? 0 : static_cast<off_t>(size);
  // Only ever shortens, because truncate would pad a shorter file with zeros. A log recorded at
  // 120 bytes and now at 175 goes back to 120.
  if (file.st_size > keep) {
    static_cast<void>(::truncate(log_path, keep));
  }
}

}  // namespace qor4::batch
