// How a reader waits for input that can pause (a pipe, a terminal): for the input, and for what
// may end the wait before it comes (the batch's stop signals).
#pragma once

#include <cstdint>

namespace qor4::batch {

class InputWait {
 public:
  enum class Input : std::uint8_t { ready, none_yet, stop, failed };
  // Whether `fd` has input to read (or its end), or a stop came: with `wait`, waits for input or
  // a stop, whichever comes first; without, looks only.
  virtual Input input(int fd, bool wait) = 0;

 protected:
  InputWait() = default;
  InputWait(const InputWait&) = default;
  InputWait& operator=(const InputWait&) = default;
  ~InputWait() = default;
};

}  // namespace qor4::batch
