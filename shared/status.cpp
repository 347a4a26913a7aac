/*
 * Explains reader and exit statuses in fixed English sentences. Both tables are built at compile
 * time and live as long as the program, so the messages and spans handed out never dangle. The
 * message functions search a table by status, while the span functions expose the same rows to
 * callers that list them. The text for an image that is too large is composed first, because its
 * table row points into it.
 */
#include "shared/status.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "shared/image_store.h"

namespace qor4 {

namespace {

// A message assembled at compile time, so that a limit it names is the limit's own constant.
struct ComposedMessage {
  // The zero fill is what ends the text for a reader of chars.data(), so the text must stay
  // shorter than 96 characters. In a constexpr object, at() turns an overrun into a compile error.
  std::array<char, 96> chars{};
  std::size_t length = 0;

  constexpr ComposedMessage& add(std::string_view text) {
    for (const char c : text) {
      chars.at(length++) = c;
    }
    return *this;
  }
  // `count` with a comma between groups of three digits: 409,600.
  constexpr ComposedMessage& add_count(std::size_t count) {
    std::array<char, 32> reversed{};
    std::size_t digits = 0;
    do {
      // Three digits and their comma take four places, so a comma is due at places 3, 7, 11 and so
      // on. For 409600 the buffer becomes 006,904 and is then copied out backwards. The test runs
      // only when another digit follows, so 999 gets no comma.
      if (digits % 4 == 3) {
        reversed.at(digits++) = ',';
      }
      reversed.at(digits++) = static_cast<char>('0' + count % 10);
      count /= 10;
    } while (count != 0);
    while (digits > 0) {
      chars.at(length++) = reversed.at(--digits);
    }
    return *this;
  }
};

constexpr ComposedMessage kTooLargeMessage = ComposedMessage{}
                                                 .add("width x height exceeds the ")
                                                 .add_count(kImageStoreBytes)
                                                 .add("-pixel image store");

// The size and the rows must change together: too many rows do not compile, too few leave default
// entries at the end.
constexpr std::array<StatusWords<ReaderStatus>, 11> kReaderStatuses = {{
    {ReaderStatus::ok, "image loaded"},
    {ReaderStatus::incomplete,
     "a read fell short, a seek failed, or the directory has no StripOffsets entry"},
    {ReaderStatus::not_little_endian, "the byte order is not \"II\" (little-endian)"},
    {ReaderStatus::not_version_42, "the version field is not 42"},
    {ReaderStatus::not_main_image, "NewSubfileType is not 0 (not a main image)"},
    {ReaderStatus::not_8_bits, "BitsPerSample is not 8"},
    {ReaderStatus::compressed, "Compression is not 1 (the pixels are compressed)"},
    {ReaderStatus::not_black_is_zero, "PhotometricInterpretation is not 1 (black is zero)"},
    {ReaderStatus::not_one_sample, "SamplesPerPixel is not 1"},
    {ReaderStatus::not_contiguous_planes, "PlanarConfiguration is not 1"},
    {ReaderStatus::too_large, kTooLargeMessage.chars.data()},
}};

constexpr std::array<StatusWords<ExitStatus>, 9> kExitStatuses = {{
    {ExitStatus::ok, "the result line was written"},
    {ExitStatus::usage, "the number of arguments is not four"},
    {ExitStatus::config_unreadable, "the configuration file cannot be opened for reading"},
    {ExitStatus::log_unopenable, "the result log cannot be opened for appending"},
    {ExitStatus::image_unopenable, "the image file cannot be opened for reading"},
    {ExitStatus::template_unreadable, "the template file cannot be read"},
    {ExitStatus::image_refused, "the TIFF reader refused the image"},
    {ExitStatus::template_unwritable, "the template file cannot be written"},
    {ExitStatus::log_write_failed, "the result line could not be written whole"},
}};

template <typename Status, std::size_t N>
const char* message_in(const std::array<StatusWords<Status>, N>& table, Status status) {
  // Rows are matched by status and not by position, so gaps in the numbering do no harm.
  for (const StatusWords<Status>& entry : table) {
    if (entry.status == status) {
      return entry.message;
    }
  }
  return "unknown status";
}

}  // namespace

std::span<const StatusWords<ReaderStatus>> reader_statuses() {
  return kReaderStatuses;
}

std::span<const StatusWords<ExitStatus>> exit_statuses() {
  return kExitStatuses;
}

const char* reader_status_message(ReaderStatus status) {
  return message_in(kReaderStatuses, status);
}

const char* exit_status_message(ExitStatus status) {
  return message_in(kExitStatuses, status);
}

}  // namespace qor4
