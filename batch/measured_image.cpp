#include "batch/measured_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// Files up to this size are read whole with pread into the thread's buffer and measured from
// memory: the same bytes the mapping of measure_image_file would show, without its page faults
// and unmapping (which also interrupts the other running threads), and without the bus-error
// guard a mapping needs. Measured on 640 x 640 images, one thread included, this is faster
// than a mapping (docs/performance.md). Larger files are mapped.
constexpr std::size_t kReadWholeBytes = std::size_t{16} << 20;

// Reads the whole file open as `fd` into `bytes`; false when a read fails.
// Memory that cannot be had is a read that failed: the file is then mapped or read in pieces.
bool read_whole_file(int fd, std::size_t size, std::vector<std::uint8_t>& bytes) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const std::span<std::uint8_t> rest = std::span<std::uint8_t>(bytes).subspan(done);
    const ssize_t got = sys::read_at(fd, rest.data(), rest.size(), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

MeasuredImage measure_regular_file(const char* path, WorkerSpace& space, bool read_whole) {
  MeasuredImage image;
  struct stat file {};
  if (sys::path_status(path, file) != 0 || !S_ISREG(file.st_mode)) {
    return image;
  }
  const int fd = sys::open_with_flags(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return image;
  }
  if (sys::file_status(fd, file) == 0 && S_ISREG(file.st_mode)) {
    const auto size = static_cast<std::size_t>(file.st_size);
    if (read_whole && size > 0 && size <= kReadWholeBytes &&
        read_whole_file(fd, size, space.file)) {
      MemorySource source(space.file, MemorySource::Items::lent);
      image.measurement = measure_tiff(source, space.image);
      space.image.store.pixels = {};
    } else {
      image.measurement = measure_image_file(fd, space.image);
    }
    image.device = file.st_dev;
    image.stamp = stamp_of(file);
    image.measured = true;
  }
  static_cast<void>(sys::close(fd));
  return image;
}

WorkerSpace* ThreadSpaces::of_thread(unsigned thread) noexcept {
  std::unique_ptr<WorkerSpace>& space = spaces_.at(thread);
  if (!space) {
    try {
      space = std::make_unique<WorkerSpace>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return space.get();
}

ImageWorkspace& ThreadSpaces::caller_workspace() {
  std::unique_ptr<WorkerSpace>& space = spaces_.front();
  if (!space) {
    space = std::make_unique<WorkerSpace>();
  }
  return space->image;
}

void measure_all(Pool& pool, ThreadSpaces& spaces, std::span<const std::string> paths,
                 std::span<MeasuredImage> results) {
  pool.start(paths.size(), [&](std::size_t item, unsigned thread) {
    WorkerSpace* const space = spaces.of_thread(thread);
    if (space != nullptr) {
      results[item] = measure_regular_file(paths[item].c_str(), *space, true);
    }
  });
  pool.finish();
}

}  // namespace qor4::batch
