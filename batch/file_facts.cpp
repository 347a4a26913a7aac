/*
 * Dates each fact on a counter of writes instead of a clock: written() stores the count for the
 * file and then raises it, so a fact learnt before the write no longer exceeds that number, while
 * one learnt after it does. Both holds() and written() keep pointers into last_write_, so its
 * entries must not be erased.
 */
#include "batch/file_facts.h"

#include <new>

#include "shared/sys_io.h"

namespace qor4::batch {

bool key_of_descriptor(int fd, std::optional<FileKey>& key) {
  key.reset();
  if (fd < 0) {
    return true;
  }
  struct stat file {};
  if (sys::file_status(fd, file) != 0) {
    return false;
  }
  key = key_of(file);
  return true;
}

bool FileFacts::holds(const FactSource& source, const struct stat* opened) const {
  if ((opened == nullptr && !source.seen) || source.learnt_at < void_before_) {
    return false;
  }
  if (opened != nullptr && stamp_of(*opened) != source.stamp) {
    return false;
  }
  if (opened != nullptr) {
    const auto found = last_write_.find(key_of(*opened));
    return found == last_write_.end() || found->second < source.learnt_at;
  }
  if (source.looked_up_at != last_write_.size()) {
    const auto found = last_write_.find(source.key);
    source.last_write = found == last_write_.end() ? nullptr : &found->second;
    source.looked_up_at = last_write_.size();
  }
  return source.last_write == nullptr || *source.last_write < source.learnt_at;
}

void FileFacts::written(const char* path) noexcept {
  struct stat file {};
  if (sys::path_status(path, file) == 0) {
    written(key_of(file));
  }
}

void FileFacts::written(const FileKey& key) noexcept {
  if (last_written_ != nullptr && key == last_written_key_) {
    *last_written_ = write_count_++;
    return;
  }
  try {
    std::uint64_t& last = last_write_[key];
    last = write_count_;
    last_written_key_ = key;
    last_written_ = &last;
  } catch (const std::bad_alloc&) {
    // With the count at 7 this becomes 8 and the count then moves to 8, so facts learnt at 7 or
    // earlier fail while new ones hold.
    void_before_ = write_count_ + 1;
  }
  ++write_count_;
}

}  // namespace qor4::batch
