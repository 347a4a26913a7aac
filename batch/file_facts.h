// What the lines of one batch have learnt about its files (images measured, templates read or
// written, templates found missing, configurations that opened) and the one rule for when such a
// fact still holds: as long as nothing outside the batch changes the files, until a line of the
// batch writes the file (for a missing file: until a line opens any file for writing by its path,
// the only way the batch creates one).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "batch/table.h"
#include "manifest/file_keys.h"
#include "shared/image_measure.h"

namespace qor4::batch {

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<std::uint64_t>()(key.inode * 0x9e3779b97f4a7c15ULL ^ key.device);
  }
};
// The key of the file open as `fd`, none for fd < 0; false (errno set) when it cannot be looked
// at.
bool key_of_descriptor(int fd, std::optional<FileKey>& key);

// Maps keyed by path that are looked up by any string without making a std::string of it.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};
template <typename Value>
using PathMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
using PathSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// The file a fact was learnt from, and when.
struct FactSource {
  // True once this batch has seen the file (a worker's or a line's fstat): its path then keeps
  // naming that file, and only a write by the batch changes it. False for a table's row until a
  // line opens the file (its device differs between nodes).
  bool seen = true;
  FileKey key;
  FileStamp stamp;
  std::uint64_t learnt_at = 0;  // a FileFacts::now() value
  // Where the batch's last write of the file is noted, null for none, as last looked up when the
  // batch had noted writes of `looked_up_at` distinct files: while that count stays, the file's
  // entry (kept where it is) is read without a lookup.
  mutable const std::uint64_t* last_write = nullptr;
  mutable std::size_t looked_up_at = SIZE_MAX;
};

class FileFacts {
 public:
  struct Image {
    FactSource source;
    Measurement measurement;
  };
  struct Template {
    FactSource source;
    float value = 0.0F;
    // The path named no file when creations() was `missing_at` (source and value mean nothing).
    bool missing = false;
    std::uint64_t missing_at = 0;
  };

  // Whether the fact learnt from `source` still holds. Without `opened`, for a file seen by this
  // batch: when no line wrote it since. With `opened` (the file as a line just opened it), also
  // for a fact not seen yet: when the file has the stamp the fact was learnt with and no line
  // wrote it since.
  [[nodiscard]] bool holds(const FactSource& source, const struct stat* opened = nullptr) const;

  // Whether what is known of a template holds: for a path found missing (no such file), when no
  // line has opened a file for writing by its path since; else as holds() says.
  [[nodiscard]] bool holds(const Template& known) const {
    return known.missing ? known.missing_at == create_count_ : holds(known.source);
  }

  // Marks the file as written by a line now. Without memory to note it, every fact learnt so far
  // stops holding instead.
  void written(const char* path) noexcept;
  void written(const FileKey& key) noexcept;
  // Notes that a line is about to open a file for writing by its path, which may create it.
  void may_create() noexcept { ++create_count_; }
  // The current moment on the batch's count of writes, and on its count of opens that may create.
  [[nodiscard]] std::uint64_t now() const { return write_count_; }
  [[nodiscard]] std::uint64_t creations() const { return create_count_; }

  // Every change to these three, and to their elements, is made through change(): other threads
  // may read them meanwhile, through reading() (known_matchings.h).
  PathMap<Image> images;
  // Regular files read or written whole by a line, and paths whose open found no such file.
  PathMap<Template> templates;
  // Configuration files (regular files or folders) that opened for reading: they still do.
  PathSet configurations;

  // Makes `make_change` to images, templates or configurations once no other thread reads them.
  template <typename Change>
  decltype(auto) change(Change&& make_change) {
    const std::unique_lock changing(readers_);
    return make_change();
  }
  // Holds off changes while another thread reads images, templates and configurations.
  [[nodiscard]] std::shared_lock<std::shared_mutex> reading() const {
    return std::shared_lock<std::shared_mutex>(readers_);
  }

 private:
  // When each file the batch wrote was last written, on the count of writes.
  std::unordered_map<FileKey, std::uint64_t, FileKeyHash> last_write_;
  // The entry written last (most often a log, written line after line): found again without a
  // lookup. The map's elements stay where they are when it grows.
  FileKey last_written_key_;
  std::uint64_t* last_written_ = nullptr;
  std::uint64_t write_count_ = 1;
  std::uint64_t create_count_ = 0;
  std::uint64_t void_before_ = 0;  // facts learnt before this moment hold no more
  mutable std::shared_mutex readers_;
};

}  // namespace qor4::batch
