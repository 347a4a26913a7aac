#include "file_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "sys_io.h"
#include "template_record.h"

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
  if (dev && (parts[1] == "fd" || parts[1] == "stdin" || parts[1] == "stdout" ||
              parts[1] == "stderr")) {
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
  const int fd = sys::open_for_reading(path);
  if (fd < 0) {
    return errno;
  }
  static_cast<void>(sys::close(fd));
  return 0;
}

}  // namespace

FileModel::FileModel() : workspace_(std::make_unique<ImageWorkspace>()) {}

const FileModel::Named& FileModel::named(const char* path) {
  const auto known = paths_.find(std::string_view(path));
  if (known != paths_.end()) {
    return known->second;
  }
  return paths_.emplace(path, identify(path)).first->second;
}

FileModel::Named FileModel::identify(const char* path) {
  Named named;
  const auto never = [&named](int read_error, int create_error) {
    named.kind = Named::Kind::never;
    named.read_error = read_error;
    named.create_error = create_error;
    return named;
  };
  std::string current(path);
  for (int hop = 0; hop < kMostLinks; ++hop) {
    if (const char* why = beyond_model(current)) {
      named.kind = Named::Kind::unknowable;
      named.why = why;
      return named;
    }
    if (current.empty()) {
      return never(ENOENT, ENOENT);
    }
    struct stat file {};
    if (sys::link_status(current.c_str(), file) == 0) {
      if (S_ISLNK(file.st_mode) && sys::path_status(current.c_str(), file) != 0) {
        if (errno != ENOENT) {
          return never(errno, errno);
        }
        // A link to nothing: an open that creates makes the file its target names.
        std::array<char, PATH_MAX> target{};
        const ssize_t length = sys::read_link(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
          return never(ENOENT, length < 0 ? errno : ENAMETOOLONG);
        }
        const std::string_view to(target.data(), static_cast<std::size_t>(length));
        current = to.front() == '/' ? std::string(to)
                                    : std::string(split_path(current).folder) + "/" +
                                          std::string(to);
        continue;
      }
      File& entry = files_[FileName{false, key_of(file), {}}];
      if (entry.path.empty()) {
        entry.type = S_ISREG(file.st_mode)   ? File::Type::regular
                     : S_ISDIR(file.st_mode) ? File::Type::directory
                                             : File::Type::special;
        entry.mode = file.st_mode;
        entry.exists = File::Exists::yes;
        entry.path = current;
        entry.disk_size = file.st_size;
      }
      named.kind = Named::Kind::file;
      named.file = &entry;
      return named;
    }
    if (errno != ENOENT) {
      return never(errno, errno);
    }
    const PathParts parts = split_path(current);
    if (parts.name.empty()) {
      return never(ENOENT, EISDIR);  // "name/" of a missing name: a folder, never created
    }
    const std::string folder_path(parts.folder);
    struct stat folder {};
    if (sys::path_status(folder_path.c_str(), folder) != 0) {
      return never(errno, errno);
    }
    if (!S_ISDIR(folder.st_mode)) {
      return never(ENOTDIR, ENOTDIR);
    }
    File& entry = files_[FileName{true, key_of(folder), std::string(parts.name)}];
    if (entry.path.empty()) {
      entry.path = current;
      entry.folder = folder_path;
      entry.from_disk = false;
    }
    named.kind = Named::Kind::file;
    named.file = &entry;
    return named;
  }
  return never(ELOOP, ELOOP);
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
  File& f = *file;
  switch (f.type) {
    case File::Type::special:
      why = special_words(f.mode);
      return Answer::unknowable;
    case File::Type::directory:
      if (writing) {
        error = EISDIR;
        return Answer::failed;
      }
      break;
    case File::Type::regular:
      if (writing && !f.write_error.has_value()) {
        f.write_error = sys::access_path(f.path.c_str(), W_OK) == 0 ? 0 : errno;
      }
      break;
    case File::Type::missing:
      if (f.exists == File::Exists::yes) {
        return Answer::done;  // created by a line before, with the caller's own permissions
      }
      if (!writing) {
        if (f.exists == File::Exists::maybe) {
          why = kWrittenByUnknowable;
          return Answer::unknowable;
        }
        error = ENOENT;
        return Answer::failed;
      }
      if (!f.write_error.has_value()) {
        f.write_error = sys::access_path(f.folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
      }
      if (*f.write_error != 0) {
        error = *f.write_error;
        return Answer::failed;
      }
      return Answer::done;
  }
  if (writing) {
    error = *f.write_error;
  } else {
    if (!f.read_error.has_value()) {
      f.read_error = open_error(f.path.c_str());
    }
    error = *f.read_error;
  }
  return error == 0 ? Answer::done : Answer::failed;
}

std::string FileModel::bytes_of(File& file, std::size_t most) {
  std::string bytes;
  if (file.from_disk && file.disk_size > 0) {
    const std::size_t size = std::min(most, static_cast<std::size_t>(file.disk_size));
    bytes.resize(size);
    const int fd = sys::open_for_reading(file.path.c_str());
    if (fd >= 0) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes seen as bytes
      auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
      bytes.resize(read_up_to(fd, std::span<std::uint8_t>(data, size)));
      static_cast<void>(sys::close(fd));
    } else {
      bytes.clear();
    }
  }
  bytes.append(file.added, 0, most - std::min(most, bytes.size()));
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
  if (!file->known || file->unknown_tail) {
    why = kWrittenByUnknowable;
    return Answer::unknowable;
  }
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
      const std::string bytes = bytes_of(*file, SIZE_MAX);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes seen as bytes
      MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()));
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
    const ExitStatus status = qor4::read_template(file->path.c_str(), value);
    error = status == ExitStatus::ok ? 0 : errno;
    return status == ExitStatus::ok ? Answer::done : Answer::failed;
  }
  TemplateBytes record{};
  const std::string bytes = bytes_of(*file, record.size());
  if (bytes.size() < record.size()) {
    if (file->unknown_tail) {
      why = kWrittenByUnknowable;
      return Answer::unknowable;
    }
    return Answer::failed;
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    record.at(i) = static_cast<std::uint8_t>(bytes[i]);
  }
  value = decode_template(record);
  return Answer::done;
}

void FileModel::changed(File& file) {
  if (file.type == File::Type::missing && file.exists == File::Exists::no) {
    file.changed = true;  // created empty
    file.from_disk = false;
    file.added.clear();
  }
  if (file.type == File::Type::missing) {
    file.exists = File::Exists::yes;
  }
  if (!file.changed) {
    file.changed = true;
    file.added.clear();
  }
  file.measured.reset();
}

FileModel::Answer FileModel::write_template(const char* path, float mean, int& error,
                                            std::string& why) {
  File* file = nullptr;
  const Answer opened = open(path, true, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  changed(*file);
  const TemplateBytes record = encode_template(mean);
  file->from_disk = false;
  file->known = true;
  file->unknown_tail = false;
  file->added.assign(record.begin(), record.end());
  return Answer::done;
}

FileModel::Answer FileModel::append_log(const char* path, const LogLine& line, int& error,
                                        std::string& why) {
  File* file = nullptr;
  const Answer opened = open(path, true, file, error, why);
  if (opened != Answer::done) {
    return opened;
  }
  changed(*file);
  if (!file->known || file->unknown_tail) {
    return Answer::done;  // its line goes after bytes not known
  }
  const LogLineParts parts = log_line_parts(line);
  for (int i = 0; i < parts.count; ++i) {
    const iovec& part = parts.parts.at(static_cast<std::size_t>(i));
    file->added.append(static_cast<const char*>(part.iov_base), part.iov_len);
  }
  return Answer::done;
}

FileModel::Answer FileModel::can_write(const char* path, int& error, std::string& why) {
  File* file = nullptr;
  return open(path, true, file, error, why);
}

void FileModel::may_have_written(const char* path, bool appended) {
  const Named& target = named(path);
  if (target.kind != Named::Kind::file) {
    return;
  }
  File& file = *target.file;
  const File::Exists existed = file.exists;
  changed(file);
  if (appended) {
    file.unknown_tail = true;
  } else {
    file.known = false;
  }
  if (existed != File::Exists::yes) {
    file.exists = File::Exists::maybe;
  }
}

}  // namespace qor4::batch
