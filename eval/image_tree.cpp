#include "image_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qor4::eval {

namespace {

bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Walks one folder (open as `fd`, which it closes), adding image paths below it under `prefix`.
bool walk(int fd, const std::string& shown, const std::string& prefix,
          std::vector<std::string>& images, std::string& error) {
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    error = "cannot read folder " + shown + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  std::vector<std::string> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) {
        error = "cannot read folder " + shown + ": " + std::strerror(errno);
        ::closedir(folder);
        return false;
      }
      break;
    }
    const std::string_view name(static_cast<const char*>(entry->d_name));
    if (name == "." || name == "..") {
      continue;
    }
    struct stat status {};
    if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since it was listed
    }
    if (S_ISDIR(status.st_mode)) {
      subfolders.emplace_back(name);
      continue;
    }
    if (!is_image_name(name)) {
      continue;
    }
    if (S_ISLNK(status.st_mode) && ::fstatat(::dirfd(folder), entry->d_name, &status, 0) != 0) {
      continue;  // a dangling link
    }
    if (S_ISREG(status.st_mode)) {
      images.push_back(prefix + std::string(name));
    }
  }
  const int parent = ::dirfd(folder);
  for (const std::string& name : subfolders) {
    const int child =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::string child_shown = join_path(shown, name);
    if (child < 0) {
      error = "cannot read folder " + child_shown + ": " + std::strerror(errno);
      ::closedir(folder);
      return false;
    }
    if (!walk(child, child_shown, prefix + name + "/", images, error)) {
      ::closedir(folder);
      return false;
    }
  }
  ::closedir(folder);
  return true;
}

}  // namespace

bool is_image_name(std::string_view name) {
  return ends_with_lower(name, ".tif") || ends_with_lower(name, ".tiff");
}

std::string join_path(std::string_view folder, std::string_view below) {
  std::string joined(folder);
  if (!joined.empty() && !joined.ends_with('/')) {
    joined += '/';
  }
  joined += below;
  return joined;
}

bool list_images(const std::string& folder, std::vector<std::string>& images, std::string& error) {
  images.clear();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!walk(fd, folder, "", images, error)) {
    return false;
  }
  std::sort(images.begin(), images.end());  // std::string compares bytes as unsigned char
  return true;
}

}  // namespace qor4::eval
