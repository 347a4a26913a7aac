// Makes the standard descriptors open as the tools do first thing, in a build whose system calls
// can be made to fail, and says how it went: exit 0 when the helper succeeded and 0, 1 and 2 are
// open (0 for writing only, 1 and 2 for reading only, where they were closed), 2 when the helper
// reported a failure, 3 when it reported success with one of them still closed or open the
// wrong way. It looks with plain fcntl, which the fault injection neither counts nor fails.
#include <fcntl.h>

#include <cstdlib>
#include <string>

#include "shared/sys_io.h"

int main(int argc, char* argv[]) {
  // argv[1]: the descriptors closed at the start, as digits ("02": 0 and 2).
  const std::string closed = argc > 1 ? argv[1] : "";
  if (qor4::sys::open_closed_standard_descriptors() != 0) {
    return 2;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl(2)
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
      return 3;
    }
    const int wanted = fd == 0 ? O_WRONLY : O_RDONLY;
    if (closed.find(static_cast<char>('0' + fd)) != std::string::npos &&
        (flags & O_ACCMODE) != wanted) {
      return 3;
    }
  }
  return EXIT_SUCCESS;
}
