#include "batch/log_appender.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <new>

#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

constexpr std::size_t kPage = 4096;

// Filesystems whose close(2) of a regular file reports nothing that the writes did not: there a
// log may stay open between lines. (A network filesystem may report a failed write-back only at
// the close, which a process would see as status 8.)
bool on_local_filesystem(int fd) {
  constexpr std::array<std::int64_t, 5> kLocal = {
      0xEF53,      // ext2, ext3, ext4
      0x01021994,  // tmpfs
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x2FC12FC1,  // zfs
  };
  struct statfs filesystem {};
  if (sys::filesystem_status(fd, filesystem) != 0) {
    return false;
  }
  return std::find(kLocal.begin(), kLocal.end(), static_cast<std::int64_t>(filesystem.f_type)) !=
         kLocal.end();
}

}  // namespace

LogAppender::~LogAppender() {
  for (const auto& [path, log] : open_logs_) {
    static_cast<void>(sys::close(log.fd));
  }
}

LogAppender::Appended LogAppender::append(const char* path, const LogLine& line,
                                          std::uint64_t line_number) {
  PathMap<OpenLog>::value_type* open = last_used_;
  if (open == nullptr || open->first != path) {
    const auto found = open_logs_.find(path);
    open = found == open_logs_.end() ? nullptr : &*found;
    if (open != nullptr) {
      recency_.splice(recency_.begin(), recency_, open->second.recency);
      last_used_ = open;
    }
  }
  if (open != nullptr && grouping_) {
    return gather(open->second.fd, open->second.key, line, line_number);
  }
  write_group();
  if (open != nullptr) {
    const ExitStatus status =
        write_log_line(open->second.fd, line, SignalsDuringWrite::held_by_caller);
    facts_.written(open->second.key);
    return {status};
  }
  int fd = -1;
  facts_.may_create();
  const ExitStatus opened = open_after_group([&] { return open_log(path, fd); });
  if (opened != ExitStatus::ok) {
    return {opened};
  }
  struct stat file {};
  const bool known = sys::file_status(fd, file) == 0;
  if (known && S_ISREG(file.st_mode) && keep_open_ > 0 && on_local_filesystem(fd) &&
      hold_open(path, fd, key_of(file))) {
    const ExitStatus status = write_log_line(fd, line, SignalsDuringWrite::held_by_caller);
    facts_.written(key_of(file));
    return {status};
  }
  const ExitStatus status =
      close_log(fd, write_log_line(fd, line, SignalsDuringWrite::held_by_caller));
  if (known) {
    facts_.written(key_of(file));
  }
  return {status};
}

std::optional<FileKey> LogAppender::open_log_key(const char* path) const {
  if (last_used_ != nullptr && last_used_->first == path) {
    return last_used_->second.key;
  }
  const auto found = open_logs_.find(path);
  return found == open_logs_.end() ? std::nullopt : std::optional<FileKey>(found->second.key);
}

// Holds the log open, closing the least recently used one when as many as may be are open. A log
// without room to note it open is closed after its line, as a process closes it: false.
bool LogAppender::hold_open(const char* path, int fd, const FileKey& key) noexcept {
  if (open_logs_.size() >= keep_open_) {
    const auto oldest = open_logs_.find(recency_.back());
    if (oldest->second.fd == group_.fd) {
      write_group();
    }
    static_cast<void>(sys::close(oldest->second.fd));
    if (last_used_ == &*oldest) {
      last_used_ = nullptr;
    }
    open_logs_.erase(oldest);
    recency_.pop_back();
  }
  try {
    recency_.emplace_front(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
  try {
    last_used_ = &*open_logs_.emplace(path, OpenLog{fd, key, recency_.begin()}).first;
  } catch (const std::bad_alloc&) {
    recency_.pop_front();
    return false;
  }
  return true;
}

bool LogAppender::close_kept_logs() {
  if (open_logs_.empty()) {
    return false;
  }
  write_group();
  for (const auto& [path, log] : open_logs_) {
    static_cast<void>(sys::close(log.fd));
  }
  open_logs_.clear();
  last_used_ = nullptr;
  recency_.clear();
  return true;
}

// Gathered with the lines before when they go to the same log and nothing else happened in
// between (every other effect and every look at the filesystem writes the group first).
LogAppender::Appended LogAppender::gather(int fd, const FileKey& key, const LogLine& line,
                                          std::uint64_t line_number) {
  const LogLineParts parts = log_line_parts(line);
  return gather(fd, key,
                std::span<const iovec>(parts.parts.data(), static_cast<std::size_t>(parts.count)),
                parts.length, line_number);
}

std::optional<LogAppender::Appended> LogAppender::append_known(const char* path, bool same,
                                                               std::string_view bytes,
                                                               std::uint64_t line_number) {
  if (!grouping_ || last_used_ == nullptr || (!same && last_used_->first != path)) {
    return std::nullopt;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): a writev reads what it is given
  const iovec whole{const_cast<char*>(bytes.data()), bytes.size()};
  return gather(last_used_->second.fd, last_used_->second.key, std::span<const iovec>(&whole, 1),
                bytes.size(), line_number);
}

LogAppender::Appended LogAppender::gather(int fd, const FileKey& key, std::span<const iovec> parts,
                                          std::size_t length, std::uint64_t line_number) {
  const auto write_alone = [&] {
    return write_log_parts(fd, parts.data(), static_cast<int>(parts.size()), length,
                           SignalsDuringWrite::held_by_caller);
  };
  // The room first: a line without it is written alone, nothing of it gathered.
  try {
    room_for(group_.bytes, length);
    room_for(group_.ends, 1);
    room_for(group_.slots, 1);
    output_.reserve_hold();
  } catch (const std::bad_alloc&) {
    write_group();
    const ExitStatus status = write_alone();
    facts_.written(key);
    return {status};
  }
  if (group_.fd != fd) {
    write_group();
    struct stat file {};
    if (sys::file_status(fd, file) != 0) {
      return {write_alone()};
    }
    group_.fd = fd;
    group_.key = key;
    group_.size_before = file.st_size;
  }
  for (const iovec& part : parts) {
    group_.bytes.append(static_cast<const char*>(part.iov_base), part.iov_len);
  }
  group_.ends.push_back(group_.bytes.size());
  facts_.written(key);
  group_.slots.push_back(output_.hold(line_number));
  // A write holds at most one page boundary of the file, inside its last line: a kill that stops
  // it there tears no more than a write of that line alone could.
  if ((static_cast<std::size_t>(group_.size_before) + group_.bytes.size()) / kPage !=
      static_cast<std::size_t>(group_.size_before) / kPage) {
    write_group();
  }
  return {ExitStatus::ok, true};
}

void LogAppender::write_group() {
  if (group_.fd < 0) {
    return;
  }
  // One write to a file open for appending lands whole after whatever another program appended
  // meanwhile; a short one ends at a limit (a full disk, a size limit) that a line written alone
  // from the same place would have met at the same byte.
  const iovec all{group_.bytes.data(), group_.bytes.size()};
  const ssize_t result = sys::writev(group_.fd, &all, 1);
  const std::size_t written = result > 0 ? static_cast<std::size_t>(result) : 0;
  if (written < group_.bytes.size()) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < group_.slots.size(); ++i) {
      const std::size_t end = group_.ends[i];
      ExitStatus status = ExitStatus::ok;
      int error = 0;
      if (end > written && start < written) {
        status = ExitStatus::log_write_failed;  // its first bytes are in the log
      } else if (start >= written) {
        iovec one{&group_.bytes.at(start), end - start};
        status =
            write_log_parts(group_.fd, &one, 1, end - start, SignalsDuringWrite::held_by_caller);
        error = status == ExitStatus::ok ? 0 : errno;
      }
      output_.settle(group_.slots[i], status, error);
      start = end;
    }
  }
  output_.release();
  group_.fd = -1;
  group_.bytes.clear();
  group_.ends.clear();
  group_.slots.clear();
}

}  // namespace qor4::batch
