/*
 * Predicts what file steps would give by keeping, for each file, what is on disk plus what earlier
 * lines changed. A path is resolved once by identify() and cached in paths_, pointing at a File in
 * files_ that the file's other names share. The steps that give an Answer go through open(), which
 * settles failures and special files first; the File's flags then tell whether its bytes come from
 * disk, from memory or are not known. Write steps update those flags, so calls must come in the
 * manifest's order, with will_measure() for the images before knows_every_image() and the first
 * append.
 */
#include "batch/file_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shared/byte_source.h"
#include "shared/sys_io.h"
#include "shared/template_record.h"

namespace qor4::batch {

namespace {

// Links followed to find the file a link to nothing would create, as the kernel's limit.
constexpr int kMostLinks = 40;

constexpr const char* kWrittenByUnknowable =
    "an earlier line whose result cannot be foreseen may have written it";

// Why what `path` names is beyond the model, or null: a path that names a process's own
// descriptor (which differ between this command and the batch's lines) or any other file of
// /proc, whose bytes change with the process that reads them.
const char* beyond_model(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return nullptr;
  }
  // Only the first two parts matter, with empty and "." parts skipped: "//dev/./fd/3" gives "dev"
  // and "fd".
  std::array<std::string_view, 2> parts{};
  std::size_t count = 0;
  while (!path.empty() && count < parts.size()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty() && part != ".") {
      parts.at(count++) = part;
    }
  }
  if (count >= 1 && parts[0] == "proc") {
    return "a /proc file (a process's own descriptors and state): known only when the line runs";
  }
  const bool dev = count == 2 && parts[0] == "dev";
  if (dev &&
      (parts[1] == "fd" || parts[1] == "stdin" || parts[1] == "stdout" || parts[1] == "stderr")) {
    return "names a process's own descriptor: known only when the line runs";
  }
  return nullptr;
}

std::string special_words(mode_t mode) {
  const char* what = "not a regular file or folder";
  if (S_ISCHR(mode)) {
    what = "a character device";
  } else if (S_ISBLK(mode)) {
    what = "a block device";
  } else if (S_ISFIFO(mode)) {
    what = "a FIFO";
  } else if (S_ISSOCK(mode)) {
    what = "a socket";
  }
  return std::string(what) + ": what it gives is known only when the line runs";
}

// What an open for reading of the file on disk gives: 0 or its errno.
int open_error(const char* path) {
  // open() turns special files away before a read error is asked for, as opening a FIFO here could
  // block until a writer came.
  const int fd = sys::open_for_reading(path);
  if (fd < 0) {
    return errno;
  }
  static_cast<void>(sys::close(fd));
  return 0;
}

}  // namespace

FileModel::FileModel() : workspace_(std::make_unique<ImageWorkspace>()) {}

// The first answer for a path is kept for good, so later calls reach the same File whatever the
// lines did to it. The map's elements do not move when it grows, so the returned reference stays
// valid.
const FileModel::Named& FileModel::named(const char* path) {
  const auto known = paths_.find(std::string_view(path));
  if (known != paths_.end()) {
    return known->second;
  }
  return paths_.emplace(path, identify(path)).first->second;
}

FileModel::Named FileModel::identify(const char* path) {
  std::string current(path);
  for (int hop = 0; hop < kMostLinks; ++hop) {
    // Tested at each hop, because a dangling link's target may itself be such a path.
    if (const char* why = beyond_model(current)) {
      return Named{Named::Kind::unknowable, nullptr, 0, 0, why};
    }
    if (current.empty()) {
      return never_opened(ENOENT, ENOENT);
    }
    struct stat file {};
    if (sys::link_status(current.c_str(), file) != 0) {
      return errno == ENOENT ? identify_missing(current) : never_opened(errno, errno);
    }
    // For a link that leads somewhere, path_status() overwrites `file` with the target's status,
    // so the link and its target get the same key and share one File. When it fails with ENOENT
    // the link dangles, and the loop goes on with the path it names.
    if (!S_ISLNK(file.st_mode) || sys::path_status(current.c_str(), file) == 0) {
      return identify_existing(file, current);
    }
    if (errno != ENOENT) {
      return never_opened(errno, errno);
    }
    const int error = follow_dangling_link(current);
    if (error != 0) {
      return never_opened(ENOENT, error);
    }
  }
  return never_opened(ELOOP, ELOOP);
}

bool FileModel::names(const char* path, const FileKey& key) {
  // The path is resolved before the lookup because that may be what adds the file to files_. The
  // lookup has `missing` false, so a file that did not exist when its path was first resolved does
  // not match.
  const Named& target = named(path);
  const auto file = files_.find(FileName{false, key, {}});
  return target.kind == Named::Kind::file && file != files_.end() && &file->second == target.file;
}

FileModel::Named FileModel::never_opened(int read_error, int create_error) {
  return Named{Named::Kind::never, nullptr, read_error, create_error, {}};
}

int FileModel::follow_dangling_link(std::string& path) {
  // An open that creates makes the file the link's target names.
  std::array<char, PATH_MAX> target{};
  const ssize_t length = sys::read_link(path.c_str(), target.data(), target.size());
  if (length < 0) {
    return errno;
  }
  // The link's text comes without a terminator and is cut silently when too long, so a full buffer
  // is taken as truncated.
  if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
    return ENAMETOOLONG;
  }
  const std::string_view to(target.data(), static_cast<std::size_t>(length));
  // A relative target starts from the link's folder: "/a/link" leading to "b/c" becomes "/a/b/c".
  path = to.front() == '/' ? std::string(to)
                           : std::string(split_path(path).folder) + "/" + std::string(to);
  return 0;
}

FileModel::Named FileModel::identify_existing(const struct stat& file, const std::string& path) {
  File& entry = files_[FileName{false, key_of(file), {}}];
  // An empty path marks an entry just made. Another name for the same file, such as a hard link,
  // finds the entry filled in and must leave the changes of earlier lines alone.
  if (entry.path.empty()) {
    entry.type = S_ISREG(file.st_mode)   ? File::Type::regular
                 : S_ISDIR(file.st_mode) ? File::Type::directory
                                         : File::Type::special;
    entry.mode = file.st_mode;
    entry.exists = File::Exists::yes;
    entry.path = path;
    entry.disk_size = file.st_size;
  }
  return Named{Named::Kind::file, &entry, 0, 0, {}};
}

FileModel::Named FileModel::identify_missing(const std::string& path) {
  const PathParts parts = split_path(path);
  if (parts.name.empty()) {
    return never_opened(ENOENT, EISDIR);  // "name/" of a missing name: a folder, never created
  }
  const std::string folder_path(parts.folder);
  struct stat folder {};
  if (sys::path_status(folder_path.c_str(), folder) != 0) {
    return never_opened(errno, errno);
  }
  if (!S_ISDIR(folder.st_mode)) {
    return never_opened(ENOTDIR, ENOTDIR);
  }
  // Keyed by the folder's identity rather than its spelling, so "out/x" and "./out/x" meet in one
  // entry. The type stays `missing` even after a line creates the file; `exists` records that
  // instead.
  File& entry = files_[FileName{true, key_of(folder), std::string(parts.name)}];
  if (entry.path.empty()) {
    entry.path = path;
    entry.folder = folder_path;
    entry.from_disk = false;
  }
  return Named{Named::Kind::file, &entry, 0, 0, {}};
}

int FileModel::write_error_of(File& file) {
  // Asks for permission instead of opening, since an open could create the file. Making a new name
  // needs write and search permission on the folder, while an existing file needs write permission
  // on itself.
  if (!file.write_error.has_value()) {
    if (file.type == File::Type::directory) {
      file.write_error = EISDIR;
    } else {
      // A missing file is created in its folder (and has the caller's own permissions since).
      const bool missing = file.type == File::Type::missing;
      const int mode = missing ? W_OK | X_OK : W_OK;
      file.write_error =
          sys::access_path((missing ? file.folder : file.path).c_str(), mode) == 0 ? 0 : errno;
    }
  }
  return *file.write_error;
}

int FileModel::read_error_of(File& file) {
  if (file.type == File::Type::missing) {
    return 0;  // created by a line before, with the caller's own permissions
  }
  if (!file.read_error.has_value()) {
    file.read_error = open_error(file.path.c_str());
  }
  return *file.read_error;
}

FileModel::Answer FileModel::open(const char* path, bool writing, File*& file, int& error,
                                  std::string& why) {
  error = 0;
  const Named& target = named(path);
  if (target.kind == Named::Kind::unknowable) {
    why = target.why;
    return Answer::unknowable;
  }
  if (target.kind == Named::Kind::never) {
    error = writing ? target.create_error : target.read_error;
    return Answer::failed;
  }
  file = target.file;
  if (file->type == File::Type::special) {
    why = special_words(file->mode);
    return Answer::unknowable;
  }
  // Reading a missing file depends on what earlier lines did: `no` fails with ENOENT, `maybe` is
  // unknowable and `yes` goes on. An open for writing skips this test because it creates the file
  // anyway.
  if (!writing && file->type == File::Type::missing && file->exists != File::Exists::yes) {
    if (file->exists == File::Exists::maybe) {
      why = kWrittenByUnknowable;
      return Answer::unknowable;
    }
    error = ENOENT;
    return Answer::failed;
  }
  error = writing ? write_error_of(*file) : read_error_of(*file);
  return error == 0 ? Answer::done : Answer::failed;
}

std::vector<std::uint8_t> FileModel::bytes_of(File& file, std::size_t most) {
  std::vector<std::uint8_t> bytes;
  if (file.from_disk && file.disk_size > 0) {
    bytes.resize(std::min(most, static_cast<std::size_t>(file.disk_size)));
    const int fd = sys::open_for_reading(file.path.c_str());
    bytes.resize(fd < 0 ? 0 : read_up_to(fd, bytes));
    if (fd >= 0) {
      static_cast<void>(sys::close(fd));
    }
  }
  // Appended bytes fill only what the disk left of `most`: with `most` 4 and 3 bytes from disk, 1
  // is taken. The inner min keeps the unsigned subtraction from wrapping.
  const std::size_t added = std::min(file.added.size(), most - std::min(most, bytes.size()));
  bytes.insert(bytes.end(), file.added.begin(),
               file.added.begin() + static_cast<std::ptrdiff_t>(added));
  return bytes;
}

FileModel::Answer FileModel::open_to_read(const char* path, int& error, std::string& why) {
  File* file = nullptr;
  return open(path, false, file, error, why);
}

FileModel::Answer FileModel::measure(const char* path, Measurement& measured, int& error,
                                     std::string& why) {
  File* file = nullptr;
  const Answer opened = open(path, false, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  // A measurement takes the whole file, so an unknown tail alone rules it out, unlike for a
  // template read.
  if (!file->known || file->unknown_tail) {
    why = kWrittenByUnknowable;
    return Answer::unknowable;
  }
  // The result is kept until changed() drops it, so an image used by many lines is measured once
  // between writes.
  if (!file->measured.has_value()) {
    if (!file->changed) {
      const int fd = sys::open_for_reading(file->path.c_str());
      if (fd < 0) {
        error = errno;
        return Answer::failed;
      }
      file->measured = measure_image_file(fd, *workspace_);
      static_cast<void>(sys::close(fd));
    } else {
      // Needs all the appended bytes, which append_log() keeps only while every byte is kept or
      // for a file noted by will_measure().
      const std::vector<std::uint8_t> bytes = bytes_of(*file, SIZE_MAX);
      MemorySource source(bytes);
      file->measured = measure_tiff(source, *workspace_);
    }
  }
  measured = *file->measured;
  return Answer::done;
}

FileModel::Answer FileModel::read_template(const char* path, float& value, int& error,
                                           std::string& why) {
  File* file = nullptr;
  const Answer opened = open(path, false, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  if (!file->known) {
    why = kWrittenByUnknowable;
    return Answer::unknowable;
  }
  if (!file->changed) {
    // The file as it is on disk, read as its program reads it (a folder's read fails).
    errno = 0;
    // errno was cleared just above, so a failure that sets none, such as a file too short, reports
    // 0 and not a stale value.
    const ExitStatus status = qor4::read_template(file->path.c_str(), value);
    error = status == ExitStatus::ok ? 0 : errno;
    return status == ExitStatus::ok ? Answer::done : Answer::failed;
  }
  TemplateBytes record{};
  const std::vector<std::uint8_t> bytes = bytes_of(*file, record.size());
  // Four known bytes settle the value even when an unknown tail follows. With 3 known bytes the
  // tail decides, so the answer is unknowable; without a tail the read fails with `error` still 0
  // from open().
  if (bytes.size() < record.size()) {
    if (file->unknown_tail) {
      why = kWrittenByUnknowable;
      return Answer::unknowable;
    }
    return Answer::failed;
  }
  std::copy_n(bytes.begin(), record.size(), record.begin());
  value = decode_template(record);
  return Answer::done;
}

// Leaves `known` and `unknown_tail` as they are: only the caller knows whether the write replaced
// the bytes or added to them.
void FileModel::changed(File& file) {
  if (file.type == File::Type::missing && file.exists == File::Exists::no) {
    file.changed = true;  // created empty
    file.from_disk = false;
    file.added.clear();
  }
  if (file.type == File::Type::missing) {
    file.exists = File::Exists::yes;
  }
  // The first write to a file on disk keeps `from_disk`, so an append still follows the disk's
  // bytes.
  if (!file.changed) {
    file.changed = true;
    file.added.clear();
  }
  file.measured.reset();
}

FileModel::Answer FileModel::open_to_write(const char* path, File*& file, int& error,
                                           std::string& why) {
  const Answer opened = open(path, true, file, error, why);
  if (opened == Answer::done) {
    changed(*file);
  }
  return opened;
}

FileModel::Answer FileModel::write_template(const char* path, float mean, int& error,
                                            std::string& why) {
  File* file = nullptr;
  const Answer opened = open_to_write(path, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  const TemplateBytes record = encode_template(mean);
  // The record replaces the whole content, so a file whose bytes were unknown becomes fully known
  // again.
  file->from_disk = false;
  file->known = true;
  file->unknown_tail = false;
  file->added.assign(record.begin(), record.end());
  return Answer::done;
}

FileModel::Answer FileModel::append_log(const char* path, const LogLine& line, int& error,
                                        std::string& why) {
  File* file = nullptr;
  const Answer opened = open_to_write(path, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  // Checked after the open, so a failure to open is still reported and the write is still noted.
  if (!file->known || file->unknown_tail) {
    return Answer::done;  // its line goes after bytes not known
  }
  // Of a file no line measures, the bytes a template read takes: its first 4.
  std::size_t room = SIZE_MAX;
  if (!keeps_every_byte_ && !file->measured_by_a_line) {
    // A file of 3 bytes on disk with nothing added leaves room for 1 more, and one of 100 bytes
    // counts as 4 and leaves none.
    const std::size_t on_disk =
        file->from_disk ? static_cast<std::size_t>(file->disk_size) : std::size_t{0};
    const std::size_t kept = std::min(on_disk, sizeof(TemplateBytes)) + file->added.size();
    room = sizeof(TemplateBytes) - std::min(kept, sizeof(TemplateBytes));
  }
  const LogLineParts parts = log_line_parts(line);
  for (int i = 0; i < parts.count && room > 0; ++i) {
    const iovec& part = parts.parts.at(static_cast<std::size_t>(i));
    const std::size_t taken = std::min(room, part.iov_len);
    file->added.append(static_cast<const char*>(part.iov_base), taken);
    // SIZE_MAX stands for no limit and must not be counted down.
    room = room == SIZE_MAX ? room : room - taken;
  }
  return Answer::done;
}

void FileModel::will_measure(const char* path) {
  const Named& target = named(path);
  if (target.kind == Named::Kind::file) {
    // The mark is on the File, not the path, so appends made through another name of the image are
    // kept whole too.
    target.file->measured_by_a_line = true;
  }
}

FileModel::Answer FileModel::can_write(const char* path, int& error, std::string& why) {
  File* file = nullptr;
  // Calls open() and not open_to_write(), so the file is not noted as written.
  return open(path, true, file, error, why);
}

void FileModel::may_have_written(const char* path, bool appended) {
  const Named& target = named(path);
  if (target.kind != Named::Kind::file) {
    return;
  }
  File& file = *target.file;
  // Saved before changed(), which turns a missing file's state into `yes`; below it becomes
  // `maybe`, unless the file already existed for certain.
  const File::Exists existed = file.exists;
  changed(file);
  if (appended) {
    file.unknown_tail = true;
  } else {
    // A template write may or may not have replaced the content, so even the old bytes can no
    // longer be relied on.
    file.known = false;
  }
  if (existed != File::Exists::yes) {
    file.exists = File::Exists::maybe;
  }
}

}  // namespace qor4::batch
