#include "check_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "file_facts.h"
#include "image_measure.h"
#include "line_result.h"
#include "manifest.h"
#include "messages.h"
#include "reasons.h"
#include "sys_io.h"

namespace qor4::batch {

namespace {

constexpr std::size_t kOutputBlock = std::size_t{64} << 10;

// What can be known of a file before a run, per path: looked at once.
class Foresight {
 public:
  // 0 when a file to be read opens (or is not a regular file or folder, whose opening would be an
  // effect: not looked at); else the errno of the open.
  int readable(const char* path) {
    const auto known = readable_.find(path);
    if (known != readable_.end()) {
      return known->second;
    }
    int error = 0;
    struct stat file {};
    if (sys::path_status(path, file) != 0) {
      error = errno;
    } else if (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)) {
      const int fd = sys::open_for_reading(path);
      error = fd < 0 ? errno : 0;
      if (fd >= 0) {
        static_cast<void>(sys::close(fd));
      }
    }
    readable_.emplace(path, error);
    return error;
  }

  // The image's measurement when it is a regular file that opens; `error` the open's errno.
  Measurement image(const char* path, int& error) {
    const auto known = images_.find(path);
    if (known != images_.end()) {
      error = known->second.error;
      return known->second.measurement;
    }
    Image image;
    image.error = readable(path);
    struct stat file {};
    if (image.error == 0 && sys::path_status(path, file) == 0 && S_ISREG(file.st_mode)) {
      const int fd = sys::open_for_reading(path);
      if (fd >= 0) {
        image.measurement = measure_image_file(fd, workspace_);
        static_cast<void>(sys::close(fd));
      }
    }
    images_.emplace(path, image);
    error = image.error;
    return image.measurement;
  }

  // 0 when a file to be written at `path` can be: it exists and may be written, or its folder
  // exists and may be written in; else the errno that says why not.
  int writable(const char* path) {
    const auto known = writable_.find(path);
    if (known != writable_.end()) {
      return known->second;
    }
    int error = 0;
    struct stat file {};
    if (sys::path_status(path, file) == 0) {
      error = S_ISDIR(file.st_mode) ? EISDIR : sys::access_path(path, W_OK) == 0 ? 0 : errno;
    } else if (errno != ENOENT) {
      error = errno;
    } else {
      const std::string folder(split_path(path).folder);
      error = sys::access_path(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    writable_.emplace(path, error);
    return error;
  }

  // A template a line before this one enrolls: it may exist by the time this line reads it.
  void enrolled(const char* path) { enrolled_.emplace(path); }
  [[nodiscard]] bool enrolled_before(const char* path) const { return enrolled_.contains(path); }

 private:
  struct Image {
    int error = 0;
    Measurement measurement;
  };
  PathMap<int> readable_;
  PathMap<int> writable_;
  PathMap<Image> images_;
  PathSet enrolled_;
  ImageWorkspace workspace_;
};

// Writes and empties `text`; false, with a message, when standard output cannot be written.
bool write_out(std::string& text) {
  if (sys::write_all(kStandardOutput, text.data(), text.size()) != 0) {
    complain(failed("cannot write standard output", errno));
    return false;
  }
  text.clear();
  return true;
}

LineResult failing(ExitStatus status, FileRole role, int error) {
  LineResult result;
  result.status = status;
  result.failed_role = role;
  result.saved_errno = error;
  return result;
}

// The status the line would end with for what can be known now (ok when nothing is found), in
// its program's order of steps.
LineResult foresee(const RunLine& line, Foresight& foresight) {
  if (!line.well_formed) {
    return LineResult{ExitStatus::usage};
  }
  const RunPaths& paths = line.paths;
  if (const int error = foresight.readable(paths.configfile); error != 0) {
    return failing(ExitStatus::config_unreadable, FileRole::configuration, error);
  }
  int error = 0;
  const Measurement measured = foresight.image(paths.imagefile, error);
  if (error != 0) {
    return failing(ExitStatus::image_unopenable, FileRole::image, error);
  }
  if (measured.status != ReaderStatus::ok) {
    LineResult refused = failing(ExitStatus::image_refused, FileRole::image, 0);
    refused.reader_status = measured.status;
    return refused;
  }
  if (line.verb == Verb::enroll) {
    if (const int unwritable = foresight.writable(paths.templatefile); unwritable != 0) {
      return failing(ExitStatus::template_unwritable, FileRole::template_file, unwritable);
    }
    foresight.enrolled(paths.templatefile);
  } else if (!foresight.enrolled_before(paths.templatefile)) {
    if (const int unreadable = foresight.readable(paths.templatefile); unreadable != 0) {
      return failing(ExitStatus::template_unreadable, FileRole::template_file, unreadable);
    }
  }
  if (const int unwritable = foresight.writable(paths.outputfile); unwritable != 0) {
    return failing(ExitStatus::log_unopenable, FileRole::log, unwritable);
  }
  return LineResult{};
}

}  // namespace

int run_check(const CheckOptions& options) {
  ManifestFile manifest;
  if (!manifest.open(options.manifest)) {
    return kExitTrouble;
  }
  ManifestReader reader(manifest.fd());
  Foresight foresight;
  std::string line_bytes;
  std::string found;
  std::uint64_t number = 0;
  std::uint64_t runs = 0;
  std::uint64_t failing_lines = 0;
  std::string_view line;
  ManifestReader::Next next = reader.next(line);
  for (; next == ManifestReader::Next::line; next = reader.next(line)) {
    ++number;
    line_bytes.assign(line);
    line_bytes.push_back('\0');
    const RunLine run = parse_run_line(std::span<char>(line_bytes));
    if (is_passed_over(run.kind)) {
      continue;
    }
    ++runs;
    const LineResult result = foresee(run, foresight);
    if (result.status != ExitStatus::ok) {
      ++failing_lines;
      found += std::to_string(number) + '\t' + std::to_string(to_exit_code(result.status)) + '\t' +
               line_reason(run, result) + '\n';
    }
    if (found.size() >= kOutputBlock && !write_out(found)) {
      return kExitTrouble;
    }
  }
  if (next == ManifestReader::Next::read_failed) {
    complain(failed("cannot read the manifest " + options.manifest, errno));
    return kExitTrouble;
  }
  if (!write_out(found)) {
    return kExitTrouble;
  }
  complain("check: " + std::to_string(failing_lines) + " of " + std::to_string(runs) +
           " lines would fail (not foreseen: FAIL outcomes, which write no template and so fail "
           "a later matching with 5, and a full disk)");
  return failing_lines == 0 ? kExitDone : kExitLinesFailed;
}

}  // namespace qor4::batch
