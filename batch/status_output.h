// Standard output: one "<line>\t<status>" per manifest line, in manifest order, written in
// blocks. A status may be held back while its line's effects are not complete yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace qor4::batch {

class StatusOutput {
 public:
  void add(std::uint64_t line, ExitStatus status);
  // Keeps the line's status (and every one after it) back until release(). Returns where to
  // settle it.
  std::size_t hold(std::uint64_t line);
  void settle(std::size_t slot, ExitStatus status);
  void release();
  // True when enough is gathered to be worth a write.
  [[nodiscard]] bool full() const;
  // Writes what is gathered: 0, or the errno of the write that failed.
  int flush();

 private:
  void format(std::uint64_t line, ExitStatus status);

  struct Held {
    std::uint64_t line;
    ExitStatus status;
  };
  std::vector<Held> held_;
  std::string text_;
};

}  // namespace qor4::batch
