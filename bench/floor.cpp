// The floor: the least any program of this kind must do. It starts, maps the image and touches
// each of its pages (the pixels have to be read), and appends one fixed line to the result log
// with one write. Same four arguments as the programs; no checks, no TIFF, no arithmetic.
// With a fifth argument, "template", it also replaces the template file with 4 bytes first, as
// an enrolment must: the floor for enroll_qor4.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kPage = 4096;
constexpr char kLine[] = "image, template: floor\n";
constexpr char kTemplate[4] = {0, 0, 0x2A, 0x43};
}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) {
    return 1;
  }
  const int image = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    return 4;
  }
  struct stat status {};
  if (fstat(image, &status) != 0 || status.st_size <= 0) {
    return 6;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, image, 0);
  if (mapping == MAP_FAILED) {
    return 6;
  }
  const auto* const bytes = static_cast<const volatile std::uint8_t*>(mapping);
  unsigned touched = 0;
  for (std::size_t at = 0; at < size; at += kPage) {
    touched += bytes[at];
  }
  close(image);
  if (argc == 6) {
    const int template_file = open(argv[2], O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (template_file < 0 || write(template_file, kTemplate, 4) != 4) {
      return 7;
    }
    close(template_file);
  }
  const int log = open(argv[4], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log < 0) {
    return 3;
  }
  const bool written =
      write(log, kLine, sizeof kLine - 1) == static_cast<ssize_t>(sizeof kLine - 1);
  close(log);
  static_cast<void>(touched);  // read through volatile, so the touches stay
  return written ? 0 : 8;
}
