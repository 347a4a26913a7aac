#include "shared/template_record.h"

#include <sys/stat.h>

#include <bit>

#include "shared/byte_order.h"
#include "shared/byte_source.h"
#include "shared/sys_io.h"

namespace qor4 {

TemplateBytes encode_template(float mean) {
  TemplateBytes bytes{};
  put_u32_le(bytes, std::bit_cast<std::uint32_t>(mean));
  return bytes;
}

float decode_template(const TemplateBytes& bytes) {
  return std::bit_cast<float>(u32_le_at(bytes, 0));
}

namespace {

// A regular file that held more than a record is cut to the record's 4 bytes; devices and pipes
// have no length to cut. `file` is what fstat saw (st_mode 0 when it failed).
bool cut_to_record(int fd, std::size_t record_size, struct stat& file) {
  if (sys::file_status(fd, file) != 0) {
    file.st_mode = 0;
    return false;
  }
  const auto size = static_cast<off_t>(record_size);
  return !S_ISREG(file.st_mode) || file.st_size <= size || sys::truncate_to(fd, size) == 0;
}

}  // namespace

ExitStatus write_template(const char* path, float mean) {
  struct stat file {};
  return write_template(path, mean, SignalsDuringWrite::hold, file, nullptr);
}

ExitStatus write_template(const char* path, float mean, SignalsDuringWrite signals,
                          struct stat& file, const struct stat* before) {
  file.st_mode = 0;
  const int fd = sys::open_for_replacing(path);
  if (fd < 0) {
    return ExitStatus::template_unwritable;
  }
  return write_template_into(fd, mean, signals, file, before);
}

ExitStatus write_template_into(int fd, float mean, SignalsDuringWrite signals, struct stat& file,
                               const struct stat* before) {
  file.st_mode = 0;
  TemplateBytes bytes = encode_template(mean);
  // One write of 4 bytes: concurrent enrolments of one path each leave a whole record, and a
  // file size limit makes it fail rather than end the run with SIGXFSZ.
  const iovec record{bytes.data(), bytes.size()};
  const ssize_t wrote = signals == SignalsDuringWrite::hold
                            ? sys::writev_with_signals_held(fd, &record, 1)
                            : sys::writev(fd, &record, 1);
  const bool whole = wrote == static_cast<ssize_t>(bytes.size());
  if (!whole) {
    // The file is written over in place, so a record written in part would sit on the old one's
    // remaining bytes and pass for a whole record. Emptied, it is refused by matching instead.
    static_cast<void>(sys::truncate_to(fd, 0));
  }
  const bool short_before = before != nullptr && S_ISREG(before->st_mode) &&
                            before->st_size <= static_cast<off_t>(bytes.size());
  if (short_before) {
    file = *before;
  }
  const bool written = whole && (short_before || cut_to_record(fd, bytes.size(), file));
  const bool closed = sys::close(fd) == 0;
  return written && closed ? ExitStatus::ok : ExitStatus::template_unwritable;
}

ExitStatus read_template(const char* path, float& value) {
  const int fd = sys::open_for_reading(path);
  if (fd < 0) {
    return ExitStatus::template_unreadable;
  }
  TemplateBytes bytes{};
  const bool whole = read_up_to(fd, bytes) == bytes.size();
  // A failed close of a file that was only read loses nothing.
  static_cast<void>(sys::close(fd));
  if (!whole) {
    return ExitStatus::template_unreadable;
  }
  value = decode_template(bytes);
  return ExitStatus::ok;
}

}  // namespace qor4
