#include "batch/own_descriptors.h"

#include <fcntl.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// The parts of an absolute path between slashes, without empty and "." parts; false when there
// are more than fit (no form below has as many).
constexpr std::size_t kMostParts = 6;
using Parts = std::array<std::string_view, kMostParts>;
bool split(std::string_view path, Parts& parts, std::size_t& count) {
  count = 0;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") {
      continue;
    }
    if (count == kMostParts) {
      return false;
    }
    parts.at(count++) = part;
  }
  return true;
}

// A descriptor number as the kernel reads it in /proc: decimal, no sign, no leading zero.
bool descriptor_number(std::string_view text, int& number) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 0;
}

bool is_number(std::string_view text) {
  int ignored = 0;
  return descriptor_number(text, ignored);
}

// The descriptor a path of the forms above names, or -1.
int named_descriptor(std::string_view path) {
  Parts parts;
  std::size_t count = 0;
  if (path.empty() || path.front() != '/' || !split(path, parts, count) || count < 2) {
    return -1;
  }
  const std::string_view last = parts.at(count - 1);
  int number = -1;
  if (parts[0] == "dev") {
    if (count == 2) {
      constexpr std::array<std::string_view, 3> kStandard{"stdin", "stdout", "stderr"};
      for (std::size_t i = 0; i < kStandard.size(); ++i) {
        if (last == kStandard.at(i)) {
          return static_cast<int>(i);
        }
      }
      return -1;
    }
    return count == 3 && parts[1] == "fd" && descriptor_number(last, number) ? number : -1;
  }
  if (parts[0] != "proc" || count < 4 || parts.at(count - 2) != "fd" ||
      !descriptor_number(last, number)) {
    return -1;
  }
  // parts[1..count-2): "self", "thread-self" or this process's id, then "task" and a thread id.
  const std::string_view owner = parts[1];
  const bool self =
      owner == "self" || (is_number(owner) && owner == std::to_string(sys::process_id()));
  if (count == 4) {
    return self || owner == "thread-self" ? number : -1;
  }
  return count == 6 && self && parts[2] == "task" && is_number(parts[3]) ? number : -1;
}

}  // namespace

bool may_name_descriptor(const char* path) {
  const std::string_view text(path);
  // Most paths are not absolute or do not start so: decided without splitting.
  return text.size() >= 5 && text.front() == '/' && named_descriptor(text) >= 0;
}

bool names_own_descriptor(const char* path) {
  const std::string_view text(path);
  if (text.size() < 5 || text.front() != '/') {
    return false;
  }
  const int fd = named_descriptor(text);
  if (fd < 0) {
    return false;
  }
  const int flags = sys::descriptor_flags(fd);
  return flags < 0 || (flags & FD_CLOEXEC) != 0;
}

}  // namespace qor4::batch
