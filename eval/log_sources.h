// The logs a report reads, opened once: each with its name as given and whether it can be read in
// ranges (a regular file that ends where its size says) or only in order (a stream).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor4::eval {

// An open log: its name as given, its descriptor, and whether it can be read in ranges.
struct Source {
  std::string name;
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;
  struct stat status {};
};

class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;
  ~Sources();
  // Opens each log ("-": standard input); false with `error` set for the first that cannot be.
  bool open_all(const std::vector<std::string>& names, std::string& error);
  std::vector<Source> list;
};

// "NAME:LINE: WHAT", a message about one line of a log.
std::string line_message(const Source& source, std::uint64_t line, std::string_view what);

// The number of the line at `offset` of a log that can be read in ranges: counted only for a
// message.
std::uint64_t line_number_at(const Source& source, std::uint64_t offset);

}  // namespace qor4::eval
