// Standard output: one "<line>\t<status>" per manifest line, in manifest order, written in
// blocks. A status may be held back while its line's effects are not complete yet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace qor4::batch {

// Makes room for `more` elements, growing as appending would (std::bad_alloc when there is none).
template <typename Sequence>
void room_for(Sequence& items, std::size_t more) {
  if (items.size() + more > items.capacity()) {
    items.reserve(std::max(items.size() + more, 2 * items.capacity()));
  }
}

class StatusOutput {
 public:
  // The text's room is taken once: a status is recorded (and a held one released) without memory
  // that may not be there; a full text is written out first.
  StatusOutput();
  void add(std::uint64_t line, ExitStatus status);
  // Keeps the line's status (and every one after it) back until release(). Returns where to
  // settle it. reserve_hold() first makes the room for it, the one step that may fail for want
  // of memory (std::bad_alloc, nothing held then).
  void reserve_hold() { room_for(held_, 1); }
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
  int error_ = 0;  // a write made to make room failed: the next flush() reports it
};

}  // namespace qor4::batch
