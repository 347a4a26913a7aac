// Status codes of the reader and of a whole run, with the words that explain them.
#pragma once

#include <cstdint>

namespace qor4 {

// Result of loading a TIFF image. The numbers are part of the programs' contract (9 and 10 are
// never used).
enum class ReaderStatus : std::int32_t {
  ok = 0,
  read_failed = 1,  // a read fell short, a seek failed, or there is no StripOffsets entry
  not_little_endian = 2,
  not_version_42 = 3,
  not_main_image = 4,
  not_8_bits = 5,
  compressed = 6,
  not_black_is_zero = 7,
  not_one_sample = 8,
  not_contiguous_planes = 11,
  too_large = 12,  // width x height does not fit the image store
};

// Exit status of enroll_qor4 and match_qor4.
enum class ExitStatus : std::int32_t {
  ok = 0,
  usage = 1,
  config_unreadable = 2,
  log_unopenable = 3,
  image_unopenable = 4,
  template_unreadable = 5,
  image_refused = 6,
  template_unwritable = 7,
  log_write_failed = 8,
};

// One line of plain English for each status; "unknown status" for a number outside the table.
const char* reader_status_message(ReaderStatus status);
const char* exit_status_message(ExitStatus status);

// The exit status of a run whose image the reader measured with `status`.
constexpr ExitStatus exit_status_of_image(ReaderStatus status) {
  return status == ReaderStatus::ok ? ExitStatus::ok : ExitStatus::image_refused;
}

constexpr int to_exit_code(ExitStatus status) {
  return static_cast<int>(status);
}

}  // namespace qor4
