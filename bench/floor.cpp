// The floor: the least any program of this kind must do. It starts, maps the image and touches
// each of its pages (the pixels have to be read), and appends one fixed line to the result log
// with one write. Same four arguments as the programs; no checks, no TIFF, no arithmetic.
// With a fifth argument, "template", it also writes 4 bytes over the start of the template file
// first, as an enrolment must: the floor for enroll_qor4.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {
constexpr std::size_t kPage = 4096;
constexpr std::string_view kLine = "image, template: floor\n";
constexpr std::array<std::uint8_t, 4> kTemplate = {0, 0, 0x2A, 0x43};
}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) {
    return 1;
  }
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  const int image = open(arguments[1], O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    return 4;
  }
  struct stat status {};
  if (fstat(image, &status) != 0 || status.st_size <= 0) {
    close(image);
    return 6;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, image, 0);
  if (mapping == MAP_FAILED) {
    close(image);
    return 6;
  }
  const std::span<const volatile std::uint8_t> bytes(
      static_cast<const volatile std::uint8_t*>(mapping), size);
  unsigned touched = 0;
  for (std::size_t at = 0; at < size; at += kPage) {
    touched += bytes[at];
  }
  close(image);
  if (argc == 6) {
    // Written over in place, the cheapest way to leave a 4-byte file (truncating costs far more).
    const int template_file = open(arguments[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (template_file < 0 || write(template_file, kTemplate.data(), kTemplate.size()) != 4) {
      return 7;
    }
    close(template_file);
  }
  const int log = open(arguments[4], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log < 0) {
    return 3;
  }
  const bool written = write(log, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size());
  close(log);
  static_cast<void>(touched);  // read through volatile, so the touches stay
  return written ? 0 : 8;
}
