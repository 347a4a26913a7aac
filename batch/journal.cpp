#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

#include "byte_order.h"
#include "manifest.h"
#include "sys_io.h"

namespace qor4::batch {

namespace {

constexpr std::array<char, 8> kMagic{'Q', 'O', 'R', '4', 'J', 'R', 'N', 'L'};
constexpr std::size_t kSlotBytes = 96;
constexpr std::size_t kCheckedBytes = 80;  // the check value follows these

using Slot = std::array<std::uint8_t, kSlotBytes>;

void put32(Slot& slot, std::size_t at, std::uint32_t value) {
  put_u32_le(std::span(slot).subspan(at).first<4>(), value);
}
void put64(Slot& slot, std::size_t at, std::uint64_t value) {
  put_u64_le(std::span(slot).subspan(at).first<8>(), value);
}
std::uint32_t get32(const Slot& slot, std::size_t at) {
  return u32_le_at(slot, at);
}
std::uint64_t get64(const Slot& slot, std::size_t at) {
  return u64_le_at(slot, at);
}

std::uint64_t check_value(const Slot& slot) {
  return fnv1a(std::span<const char>(reinterpret_cast<const char*>(slot.data()),  // NOLINT
                                     kCheckedBytes));
}

Slot encode(const JournalRecord& record) {
  Slot slot{};
  std::memcpy(slot.data(), kMagic.data(), kMagic.size());
  put32(slot, 8, static_cast<std::uint32_t>(record.kind));
  put64(slot, 16, record.sequence);
  put64(slot, 24, record.line);
  put64(slot, 32, record.manifest_offset);
  put64(slot, 40, static_cast<std::uint64_t>(record.log_size));
  put32(slot, 48, static_cast<std::uint32_t>(record.image_status));
  put32(slot, 52, std::bit_cast<std::uint32_t>(record.level.pixel_sum));
  put64(slot, 56, std::bit_cast<std::uint64_t>(record.level.quotient));
  put32(slot, 64, std::bit_cast<std::uint32_t>(record.level.mean));
  put64(slot, kCheckedBytes, check_value(slot));
  return slot;
}

bool decode(const Slot& slot, JournalRecord& record) {
  if (std::memcmp(slot.data(), kMagic.data(), kMagic.size()) != 0 ||
      get64(slot, kCheckedBytes) != check_value(slot)) {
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
  return true;
}

bool read_slot(int fd, std::size_t index, JournalRecord& record) {
  Slot slot{};
  const ssize_t got =
      sys::read_at(fd, slot.data(), slot.size(), static_cast<off_t>(index * kSlotBytes));
  return got == static_cast<ssize_t>(slot.size()) && decode(slot, record);
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) {
    static_cast<void>(sys::close(fd_));
  }
}

bool Journal::open(const char* path, bool keep) {
  constexpr mode_t kMode = 0666;
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (keep ? 0 : O_TRUNC);
  fd_ = sys::open_with_flags(path, flags, kMode);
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
  const auto at = static_cast<off_t>((record.sequence % 2) * kSlotBytes);
  ssize_t written = -1;
  do {
    written = sys::write_at(fd_, slot.data(), slot.size(), at);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(slot.size())) {
    return false;
  }
  ++next_sequence_;
  return true;
}

std::int64_t log_size_for_journal(const char* log_path) {
  struct stat file {};
  if (sys::path_status(log_path, file) != 0) {
    return errno == ENOENT ? kLogMissing : kLogNotRegular;
  }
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
  if (file.st_size <= keep) {
    return LogRestore::done;
  }
  if (sys::truncate_path(log_path, keep) != 0 || sys::path_status(log_path, file) != 0) {
    return LogRestore::cut_failed;
  }
  return file.st_size == keep ? LogRestore::done : LogRestore::other_size;
}

}  // namespace qor4::batch
