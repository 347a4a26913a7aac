#include "template_record.h"

#include <bit>

#include "byte_order.h"
#include "byte_source.h"
#include "sys_io.h"

namespace qor4 {

TemplateBytes encode_template(float mean) {
  TemplateBytes bytes{};
  put_u32_le(bytes, std::bit_cast<std::uint32_t>(mean));
  return bytes;
}

float decode_template(const TemplateBytes& bytes) {
  return std::bit_cast<float>(u32_le_at(bytes, 0));
}

ExitStatus write_template(const char* path, float mean) {
  const int fd = sys::open_for_replacing(path);
  if (fd < 0) {
    return ExitStatus::template_unwritable;
  }
  TemplateBytes bytes = encode_template(mean);
  // One write of 4 bytes: concurrent enrolments of one path each leave a whole record, and a
  // file size limit makes it fail rather than end the run with SIGXFSZ.
  const iovec record{bytes.data(), bytes.size()};
  const bool written =
      sys::writev_with_signals_held(fd, &record, 1) == static_cast<ssize_t>(bytes.size());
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
