#include "file_facts.h"

#include "sys_io.h"

namespace qor4::batch {

FileKey key_of(const struct stat& file) {
  return {file.st_dev, file.st_ino};
}

bool FileFacts::holds(const FactSource& source, const struct stat* opened) const {
  if (opened == nullptr && !source.seen) {
    return false;
  }
  if (opened != nullptr && stamp_of(*opened) != source.stamp) {
    return false;
  }
  const auto found = last_write_.find(opened != nullptr ? key_of(*opened) : source.key);
  return found == last_write_.end() || found->second < source.learnt_at;
}

void FileFacts::written(const char* path) {
  struct stat file {};
  if (sys::path_status(path, file) == 0) {
    written(key_of(file));
  }
}

void FileFacts::written(const FileKey& key) {
  last_write_[key] = write_count_++;
}

}  // namespace qor4::batch
