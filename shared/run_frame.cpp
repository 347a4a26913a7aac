#include "run_frame.h"

#include <array>
#include <span>

#include "byte_source.h"
#include "mapped_source.h"
#include "sys_io.h"
#include "tiff_reader.h"

namespace qor4 {

#if defined(QOR4_REFERENCE_READS)
ReaderStatus load_tiff_reference(int fd, ImageStore& store);
#endif

namespace {

constexpr int kStandardOutput = 1;

// Writes all of `text` to standard output, giving up on the first error.
void print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = sys::write(kStandardOutput, text.data(), text.size());
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Runs the reader on the file open as `fd` and, when it accepts the image, measures it. Regular
// files are mapped and measured in place; anything else, or a mapping that cannot be set up, is
// read. (QOR4_NO_MAPPING: a benchmark variant that reads every file; QOR4_REFERENCE_READS: the
// benchmarks' reference build, which reads the file its own way, bench/reference_reads.cpp.)
ReaderStatus read_and_measure(int fd, ImageStore& store, GrayLevel& level) {
#if defined(QOR4_REFERENCE_READS)
  const ReaderStatus status = load_tiff_reference(fd, store);
#else
#if defined(QOR4_NO_MAPPING)
  constexpr bool kMapRegularFiles = false;
#else
  constexpr bool kMapRegularFiles = true;
#endif
  ReaderStatus status = ReaderStatus::ok;
  if (kMapRegularFiles && measure_mapped(fd, store, status, level)) {
    return status;
  }
  FileSource source(fd);
  status = load_tiff(source, store);
#endif
  if (status == ReaderStatus::ok) {
    level = compute_gray_level(store);
  }
  return status;
}

}  // namespace

ExitStatus check_arguments(int argc, const char* const* argv, std::string_view program_name,
                           RunPaths& paths) {
  constexpr int kExpectedArguments = 4;
  if (argc - 1 != kExpectedArguments) {
    print("\nSyntax error.\nUse: ");
    print(program_name);
    print(" <imagefile> <templatefile> <configfile> <outputfile>\n");
    return ExitStatus::usage;
  }
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  paths.imagefile = arguments[1];
  paths.templatefile = arguments[2];
  paths.configfile = arguments[3];
  paths.outputfile = arguments[4];
  return ExitStatus::ok;
}

ExitStatus check_configuration(const RunPaths& paths) {
  const int fd = sys::open_for_reading(paths.configfile);
  if (fd < 0) {
    return ExitStatus::config_unreadable;
  }
  static_cast<void>(sys::close(fd));
  return ExitStatus::ok;
}

ExitStatus measure_image(const RunPaths& paths, GrayLevel& level) {
  // Zero at start; one image per run.
  static ImageStore store;
  const int fd = sys::open_for_reading(paths.imagefile);
  if (fd < 0) {
    return ExitStatus::image_unopenable;
  }
  const ReaderStatus status = read_and_measure(fd, store, level);
  static_cast<void>(sys::close(fd));
  return status == ReaderStatus::ok ? ExitStatus::ok : ExitStatus::image_refused;
}

}  // namespace qor4
