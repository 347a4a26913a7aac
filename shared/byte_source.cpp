/*
 * Reads items at a current position, either from memory, where copies and loans advance one shared
 * cursor, or from a descriptor whose offset the kernel keeps.
 */
#include "shared/byte_source.h"

#include <cerrno>
#include <cstring>

#include "shared/sys_io.h"

namespace qor4 {

void MemorySource::move_past(std::size_t count) {
  position_ += count;
  // Keeps the furthest end: after reading 10 bytes, seeking to 0 and rereading 4 leaves it at 10.
  reached_ = position_ > reached_ ? position_ : reached_;
}

bool MemorySource::read_item(std::span<std::uint8_t> item) {
  const std::size_t left = bytes_left();
  const std::size_t count = item.size() < left ? item.size() : left;
  if (count > 0) {
    std::memcpy(item.data(), bytes_.data() + position_, count);
    move_past(count);
  }
  return !item.empty() && count == item.size();
}

bool MemorySource::lend_item(std::size_t size, std::span<const std::uint8_t>& item) {
  // A refused loan moves nothing, whereas a short read_item uses up the bytes left.
  if (!lends_ || size == 0 || size > bytes_left()) {
    return false;
  }
  item = bytes_.subspan(position_, size);
  move_past(size);
  return true;
}

bool MemorySource::seek_from_start(std::int32_t position) {
  if (position < 0) {
    return false;
  }
  position_ = static_cast<std::size_t>(position);
  return true;
}

std::size_t read_up_to(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = sys::read(fd, buffer.data() + done, buffer.size() - done);
    // Interrupted before any data arrived, so the same remainder is requested again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool FileSource::read_item(std::span<std::uint8_t> item) {
  // On a short count the descriptor has still advanced past the bytes that arrived.
  return !item.empty() && read_up_to(fd_, item) == item.size();
}

bool FileSource::seek_from_start(std::int32_t position) {
  return position >= 0 && sys::seek_from_start(fd_, position) == position;
}

}  // namespace qor4
