// Status codes of the reader and of a whole run, with the words that explain them.
#pragma once

#include <cstdint>
#include <span>

namespace qor4 {

// Result of loading a TIFF image. The numbers are part of the programs' contract (9 and 10 are
// never used).
enum class ReaderStatus : std::int32_t {
  ok = 0,
  // What the reader needs is not all there: a read fell short (the file ends first), a seek
  // failed, or the directory has no StripOffsets entry.
  incomplete = 1,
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

// One status and the line of plain English that explains it.
template <typename Status>
struct StatusWords {
  Status status;
  const char* message;
};

// Every status the reader returns, in ascending order, each once. What iterates the statuses
// (the message function, the fuzzer's check of the reader's result, the tests) iterates these.
std::span<const StatusWords<ReaderStatus>> reader_statuses();
// Every exit status of the two programs, in ascending order.
std::span<const StatusWords<ExitStatus>> exit_statuses();

// The message of `status` in its table; "unknown status" for a number outside it.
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
