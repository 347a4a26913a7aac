#include "eval/log_sources.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "eval/line_source.h"
#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

// Whether the file ends where its size says. A file of procfs, sysfs or some FUSE filesystems
// gives a size (often 0) that is not its length: it is read in order to its end, as a stream
// is, not in ranges cut by that size.
bool ends_at_size(int fd, std::uint64_t size) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = sys::read_at(fd, &byte, 1, static_cast<off_t>(size));
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

}  // namespace

Sources::~Sources() {
  for (const Source& source : list) {
    if (source.fd > 0) {
      static_cast<void>(sys::close(source.fd));
    }
  }
}

bool Sources::open_all(const std::vector<std::string>& names, std::string& error) {
  for (const std::string& name : names) {
    Source& source = list.emplace_back();
    source.name = name == "-" ? "standard input" : name;
    source.fd = name == "-" ? 0 : sys::open_with_flags(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0 || sys::file_status(source.fd, source.status) != 0) {
      error = "cannot read " + source.name + ": " + std::strerror(errno);
      return false;
    }
    source.size = static_cast<std::uint64_t>(source.status.st_size);
    source.regular = S_ISREG(source.status.st_mode) && ends_at_size(source.fd, source.size);
  }
  return true;
}

std::string line_message(const Source& source, std::uint64_t line, std::string_view what) {
  return source.name + ":" + std::to_string(line) + ": " + std::string(what);
}

std::uint64_t line_number_at(const Source& source, std::uint64_t offset) {
  LineSource lines(source.fd, true, 0, offset);
  std::string_view line;
  std::uint64_t at = 0;
  std::uint64_t number = 1;
  while (lines.next(line, at) == LineSource::Next::line) {
    ++number;
  }
  return number;
}

}  // namespace qor4::eval
