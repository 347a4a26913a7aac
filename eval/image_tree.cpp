/*
 * Walks a folder tree without recursion and collects the relative paths of its TIFF images.
 * list_images keeps a stack of folder prefixes still to read; list_folder takes one, opens it
 * relative to the root descriptor, and adds images to the result and subfolders back to the stack.
 * The order of the walk does not matter, because the result is sorted at the end. The first folder
 * that cannot be read stops the walk.
 */
#include "eval/image_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

// Only `name` is folded to lower case, so `suffix` must be given in lower case. The folding covers
// ASCII letters and does not depend on the locale.
bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Lists the folder `prefix` below the root (open as `root`): images go to `images`, the folders
// in it to `pending`.
bool list_folder(int root, const std::string& root_shown, const std::string& prefix,
                 std::vector<std::string>& images, std::vector<std::string>& pending,
                 std::string& error) {
  const std::string shown = join_path(root_shown, prefix);
  // The root's own prefix is empty, and openat refuses an empty path, hence ".".
  const int fd = sys::open_at(root, prefix.empty() ? "." : prefix.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* folder = fd < 0 ? nullptr : sys::open_folder_stream(fd);
  if (folder == nullptr) {
    error = "cannot read folder " + shown + ": " + std::strerror(errno);
    // A valid descriptor here means that only the stream failed to open, so it is still ours to
    // close; otherwise closing the stream releases it. The message is built first, since close may
    // change errno.
    if (fd >= 0) {
      static_cast<void>(sys::close(fd));
    }
    return false;
  }
  for (;;) {
    // A null entry means either the end or an error, and only errno tells them apart. It is
    // cleared on each round because the status calls below may have set it.
    errno = 0;
    const dirent* entry = sys::next_folder_entry(folder);
    if (entry == nullptr) {
      break;
    }
    const auto* name_text = static_cast<const char*>(entry->d_name);
    const std::string_view name(name_text);
    struct stat status {};
    if (name == "." || name == ".." ||
        sys::status_at(::dirfd(folder), name_text, status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // or gone since it was listed
    }
    // The status is that of the entry itself, so a link to a folder is not a folder here and
    // cannot lead the walk into a cycle. A real folder named "x.tif" is entered, not listed as an
    // image.
    if (S_ISDIR(status.st_mode)) {
      pending.push_back(prefix + std::string(name) + "/");
    } else if (is_image_name(name) &&
               (!S_ISLNK(status.st_mode) ||
                sys::status_at(::dirfd(folder), name_text, status, 0) == 0) &&
               S_ISREG(status.st_mode)) {
      images.push_back(prefix + std::string(name));  // a file, or a link to one
    }
  }
  // Saved before the stream is closed, which may overwrite errno.
  const int read_error = errno;
  static_cast<void>(sys::close_folder_stream(folder));
  if (read_error != 0) {
    error = "cannot read folder " + shown + ": " + std::strerror(read_error);
    return false;
  }
  return true;
}

}  // namespace

bool is_image_name(std::string_view name) {
  return ends_with_lower(name, ".tif") || ends_with_lower(name, ".tiff");
}

std::string join_path(std::string_view folder, std::string_view below) {
  std::string joined(folder);
  // An empty folder gets no '/', which would turn the relative "a.tif" into the absolute "/a.tif".
  if (!joined.empty() && !joined.ends_with('/')) {
    joined += '/';
  }
  joined += below;
  return joined;
}

bool list_images(const std::string& folder, std::vector<std::string>& images, std::string& error) {
  images.clear();
  const int root = sys::open_with_flags(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    error = "cannot read folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> pending = {""};  // folders below the root still to list, as "a/b/"
  bool listed = true;
  while (listed && !pending.empty()) {
    // Moved out rather than referenced, because list_folder pushes to `pending` and may reallocate
    // it.
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    listed = list_folder(root, folder, prefix, images, pending, error);
  }
  static_cast<void>(sys::close(root));
  std::sort(images.begin(), images.end());  // std::string compares bytes as unsigned char
  return listed;
}

}  // namespace qor4::eval
