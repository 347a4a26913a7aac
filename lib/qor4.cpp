// The C interface over the programs' own reader, gray level, rules, template record and score
// formatter. Each call keeps what it needs on its own stack or in memory it frees before it
// returns, so that calls on any number of threads never meet.
#include "qor4.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "enroll/enrolment.h"
#include "match/matching.h"
#include "shared/byte_source.h"
#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/image_store.h"
#include "shared/outcome.h"
#include "shared/pixel_sum.h"
#include "shared/result_log.h"
#include "shared/status.h"
#include "shared/template_record.h"
#include "shared/tiff_reader.h"

namespace {

using qor4::ExitStatus;
using qor4::ReaderStatus;

static_assert(QOR4_MAX_PIXELS == qor4::kImageStoreBytes);
static_assert(QOR4_TEMPLATE_SIZE == std::tuple_size_v<qor4::TemplateBytes>);
static_assert(QOR4_SCORE_TEXT_MAX <= std::tuple_size_v<decltype(qor4::ScoreText::chars)>);

// The members every version of the struct has: a caller's struct is at least this long.
constexpr std::size_t kMeasurementMinimumSize =
    offsetof(qor4_measurement, mean) + sizeof(qor4_measurement::mean);

// The codes of the library's own failures, each with its words and the programs' exit status for
// the same failure (-1: one they never meet). The reader's codes are its statuses.
struct LibraryCode {
  int code;
  const char* message;
  int exit_status;
};
constexpr std::array<LibraryCode, 5> kLibraryCodes = {{
    {QOR4_ERR_TEMPLATE_TOO_SHORT, "the template holds fewer than 4 bytes",
     qor4::to_exit_code(ExitStatus::template_unreadable)},
    {QOR4_ERR_INVALID_ARGUMENT, "a pointer is null, or a stride is 0 across several pixels", -1},
    {QOR4_ERR_MEASUREMENT_SIZE, "the measurement's size is smaller than the struct's first version",
     -1},
    {QOR4_ERR_CAPACITY_TOO_SMALL, "the pixel buffer is smaller than width x height bytes", -1},
    {QOR4_ERR_OUT_OF_MEMORY, "the reader's working space could not be allocated", -1},
}};

const LibraryCode* library_code(int code) {
  const auto* found = std::find_if(kLibraryCodes.begin(), kLibraryCodes.end(),
                                   [code](const LibraryCode& entry) { return entry.code == code; });
  return found == kLibraryCodes.end() ? nullptr : found;
}

// The reader status whose number `code` is, when it is one of the reader's refusals.
bool is_reader_refusal(int code) {
  if (code == QOR4_OK) {
    return false;
  }
  const auto statuses = qor4::reader_statuses();
  return std::any_of(statuses.begin(), statuses.end(),
                     [code](const auto& entry) { return static_cast<int>(entry.status) == code; });
}

bool measurement_fits(const qor4_measurement* measurement) {
  return measurement->size >= kMeasurementMinimumSize;
}

qor4::GrayLevel level_of(const qor4_measurement& measurement) {
  return {measurement.pixel_sum, measurement.quotient, measurement.mean};
}

void store_level(qor4_measurement& measurement, const qor4::GrayLevel& level, std::size_t width,
                 std::size_t height) {
  measurement.width = static_cast<std::uint32_t>(width);
  measurement.height = static_cast<std::uint32_t>(height);
  measurement.pixel_sum = level.pixel_sum;
  measurement.quotient = level.quotient;
  measurement.mean = level.mean;
}

// The reader's workspace and image store (1.2 MB) for one call, on the heap: a thread's stack
// may be far smaller than that.
std::unique_ptr<qor4::ImageWorkspace> new_workspace() {
  return std::unique_ptr<qor4::ImageWorkspace>(new (std::nothrow) qor4::ImageWorkspace);
}

// Loads the image from the caller's bytes, its rows lent in place from them.
ReaderStatus load_from_bytes(const std::uint8_t* bytes, std::size_t length,
                             qor4::ImageWorkspace& workspace) {
  qor4::MemorySource source({bytes, length}, qor4::MemorySource::Items::lent);
  return qor4::load_tiff(source, workspace.reader, workspace.store);
}

// The pixel sum of a strided image in row-major order, continued run by run: a row whose pixels
// are back to back is one run; other pixels are gathered a run at a time.
float strided_pixel_sum(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                        std::ptrdiff_t row_stride, std::ptrdiff_t column_stride) {
  constexpr std::size_t kGatheredRun = 4096;
  std::array<std::uint8_t, kGatheredRun> gathered{};
  float sum = 0.0F;
  for (std::size_t y = 0; y < height; ++y) {
    // The caller's layout is a pointer and two strides: the arithmetic is the interface.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * row_stride;
    if (column_stride == 1) {
      sum = qor4::pixel_sum_continued(sum, {row, width});
      continue;
    }
    for (std::size_t x = 0; x < width; x += kGatheredRun) {
      const std::size_t run = std::min(kGatheredRun, width - x);
      for (std::size_t i = 0; i < run; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): as above
        gathered[i] = row[static_cast<std::ptrdiff_t>(x + i) * column_stride];
      }
      sum = qor4::pixel_sum_continued(sum, std::span(gathered).first(run));
    }
  }
  return sum;
}

}  // namespace

extern "C" {

QOR4_API int qor4_measure_tiff(const std::uint8_t* bytes, std::size_t length,
                               qor4_measurement* measurement) noexcept {
  if ((bytes == nullptr && length != 0) || measurement == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  if (!measurement_fits(measurement)) {
    return QOR4_ERR_MEASUREMENT_SIZE;
  }
  const auto workspace = new_workspace();
  if (!workspace) {
    return QOR4_ERR_OUT_OF_MEMORY;
  }
  qor4::MemorySource source({bytes, length}, qor4::MemorySource::Items::lent);
  const qor4::Measurement measured = qor4::measure_tiff(source, *workspace);
  if (measured.status != ReaderStatus::ok) {
    return static_cast<int>(measured.status);
  }
  store_level(*measurement, measured.level, static_cast<std::size_t>(workspace->store.width),
              static_cast<std::size_t>(workspace->store.height));
  return QOR4_OK;
}

QOR4_API int qor4_read_tiff_pixels(const std::uint8_t* bytes, std::size_t length,
                                   std::uint8_t* pixels, std::size_t capacity, std::size_t* width,
                                   std::size_t* height) noexcept {
  if ((bytes == nullptr && length != 0) || (pixels == nullptr && capacity != 0) ||
      width == nullptr || height == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  const auto workspace = new_workspace();
  if (!workspace) {
    return QOR4_ERR_OUT_OF_MEMORY;
  }
  const ReaderStatus status = load_from_bytes(bytes, length, *workspace);
  if (status != ReaderStatus::ok) {
    return static_cast<int>(status);
  }
  const qor4::ImageStore& store = workspace->store;
  *width = static_cast<std::size_t>(store.width);
  *height = static_cast<std::size_t>(store.height);
  if (capacity < store.pixels.size()) {
    return QOR4_ERR_CAPACITY_TOO_SMALL;
  }
  if (!store.pixels.empty()) {
    std::memcpy(pixels, store.pixels.data(), store.pixels.size());
  }
  return QOR4_OK;
}

QOR4_API int qor4_measure_pixels(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                 std::ptrdiff_t row_stride, std::ptrdiff_t column_stride,
                                 qor4_measurement* measurement) noexcept {
  if (measurement == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  if (!measurement_fits(measurement)) {
    return QOR4_ERR_MEASUREMENT_SIZE;
  }
  // The reader's own limit, its refusal and its status number.
  if (width != 0 && height > qor4::kImageStoreBytes / width) {
    return QOR4_ERR_TOO_LARGE;
  }
  const std::size_t count = width * height;
  if (count != 0 &&
      (pixels == nullptr || (width > 1 && column_stride == 0) || (height > 1 && row_stride == 0))) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  const float sum = count == 0 ? 0.0F
                    : row_stride == static_cast<std::ptrdiff_t>(width) && column_stride == 1
                        ? qor4::pixel_sum({pixels, count})
                        : strided_pixel_sum(pixels, width, height, row_stride, column_stride);
  store_level(*measurement, qor4::gray_level_of_sum(sum, static_cast<std::int32_t>(count)), width,
              height);
  return QOR4_OK;
}

QOR4_API int qor4_enroll(const qor4_measurement* measurement,
                         std::uint8_t template_bytes[QOR4_TEMPLATE_SIZE], int* accepted) noexcept {
  if (measurement == nullptr || template_bytes == nullptr || accepted == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  if (!measurement_fits(measurement)) {
    return QOR4_ERR_MEASUREMENT_SIZE;
  }
  const qor4::GrayLevel level = level_of(*measurement);
  const qor4::Outcome outcome = qor4::enrolment_outcome(level);
  if (outcome == qor4::Outcome::ok) {
    const qor4::TemplateBytes record = qor4::encode_template(level.mean);
    std::memcpy(template_bytes, record.data(), record.size());
  }
  *accepted = outcome == qor4::Outcome::ok ? 1 : 0;
  return QOR4_OK;
}

QOR4_API int qor4_match(const qor4_measurement* measurement, const std::uint8_t* template_bytes,
                        std::size_t length, float* score, int* accepted) noexcept {
  if (measurement == nullptr || score == nullptr || accepted == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  if (!measurement_fits(measurement)) {
    return QOR4_ERR_MEASUREMENT_SIZE;
  }
  qor4::TemplateBytes record{};
  // Fewer than 4 bytes, none included, is the programs' short template.
  if (length < record.size()) {
    return QOR4_ERR_TEMPLATE_TOO_SHORT;
  }
  if (template_bytes == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  std::memcpy(record.data(), template_bytes, record.size());
  const qor4::GrayLevel level = level_of(*measurement);
  const qor4::Outcome outcome = qor4::matching_outcome(level);
  *score = qor4::reported_score(outcome, level.quotient, qor4::decode_template(record));
  *accepted = outcome == qor4::Outcome::ok ? 1 : 0;
  return QOR4_OK;
}

QOR4_API int qor4_format_score(float score, char text[QOR4_SCORE_TEXT_MAX]) noexcept {
  if (text == nullptr) {
    return QOR4_ERR_INVALID_ARGUMENT;
  }
  const qor4::ScoreText formatted = qor4::format_score(score);
  // Every float's text fits with its NUL (the header's constant is checked by the tests).
  const std::span<char, QOR4_SCORE_TEXT_MAX> buffer(text, QOR4_SCORE_TEXT_MAX);
  const std::size_t length = std::min<std::size_t>(formatted.length, buffer.size() - 1);
  std::copy_n(formatted.chars.begin(), length, buffer.begin());
  buffer[length] = '\0';
  return QOR4_OK;
}

QOR4_API const char* qor4_strerror(int code) noexcept {
  if (code == QOR4_OK) {
    return "success";
  }
  if (is_reader_refusal(code)) {
    return qor4::reader_status_message(static_cast<ReaderStatus>(code));
  }
  const LibraryCode* entry = library_code(code);
  return entry == nullptr ? "unknown code" : entry->message;
}

QOR4_API int qor4_exit_status(int code) noexcept {
  if (code == QOR4_OK) {
    return qor4::to_exit_code(ExitStatus::ok);
  }
  if (is_reader_refusal(code)) {
    return qor4::to_exit_code(qor4::exit_status_of_image(static_cast<ReaderStatus>(code)));
  }
  const LibraryCode* entry = library_code(code);
  return entry == nullptr ? -1 : entry->exit_status;
}

QOR4_API int qor4_version() noexcept {
  return QOR4_VERSION_NUMBER;
}

}  // extern "C"
