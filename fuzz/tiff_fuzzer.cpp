// Arbitrary bytes through the whole computation of a run: the reader on a memory source that
// copies the rows and on one that lends them in place, as mapped files are read (both must agree),
// then the mean gray level, both acceptance tests, the score against a template taken from the
// input's first bytes and its text. Any out-of-bounds access or undefined behaviour is caught
// by the sanitizers; a result outside what the programs may produce aborts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "enroll/enrolment.h"
#include "match/matching.h"
#include "shared/byte_source.h"
#include "shared/gray_level.h"
#include "shared/image_measure.h"
#include "shared/result_log.h"
#include "shared/status.h"
#include "shared/template_record.h"

namespace {

bool is_reader_status(qor4::ReaderStatus status) {
  const auto statuses = qor4::reader_statuses();
  return std::any_of(statuses.begin(), statuses.end(),
                     [status](const auto& entry) { return entry.status == status; });
}

// Bit for bit, so that two NaN quotients count as the same.
bool same_bits(const qor4::GrayLevel& a, const qor4::GrayLevel& b) {
  return std::bit_cast<std::uint32_t>(a.pixel_sum) == std::bit_cast<std::uint32_t>(b.pixel_sum) &&
         std::bit_cast<std::uint64_t>(a.quotient) == std::bit_cast<std::uint64_t>(b.quotient) &&
         std::bit_cast<std::uint32_t>(a.mean) == std::bit_cast<std::uint32_t>(b.mean);
}

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Static, as in the programs: each input is measured in workspaces that earlier inputs used.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
qor4::ImageWorkspace copying_workspace;
qor4::ImageWorkspace lending_workspace;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  qor4::MemorySource copying_source(bytes);
  const qor4::Measurement copied_measurement =
      qor4::measure_tiff(copying_source, copying_workspace);
  qor4::MemorySource lending_source(bytes, qor4::MemorySource::Items::lent);
  const qor4::Measurement measurement = qor4::measure_tiff(lending_source, lending_workspace);
  const qor4::ReaderStatus status = measurement.status;
  require(is_reader_status(status));
  require(status == copied_measurement.status);
  if (status != qor4::ReaderStatus::ok) {
    return 0;
  }
  const qor4::ImageStore& copied = copying_workspace.store;
  const qor4::ImageStore& store = lending_workspace.store;
  require(store.width == copied.width && store.height == copied.height);
  require(store.pixels.size() ==
          static_cast<std::size_t>(store.width) * static_cast<std::size_t>(store.height));
  require(copied.pixels.size() == store.pixels.size());
  require(store.pixels.empty() ||
          std::memcmp(store.pixels.data(), copied.pixels.data(), store.pixels.size()) == 0);
  require(store.width >= 0 && store.height >= 0);
  require(static_cast<std::int64_t>(store.width) * store.height <=
          static_cast<std::int64_t>(qor4::kImageStoreBytes));

  const qor4::GrayLevel& level = measurement.level;
  require(same_bits(level, copied_measurement.level));
  // Every pixel adds at most 256 even after rounding, so the quotient stays at or below 256.
  const bool empty = store.width == 0 || store.height == 0;
  require(empty ? std::isnan(level.quotient) : level.quotient >= 0.0 && level.quotient <= 256.0);
  const qor4::Outcome enrolment = qor4::enrolment_outcome(level);
  const qor4::Outcome matching = qor4::matching_outcome(level);
  require(!empty || (enrolment == qor4::Outcome::fail && matching == qor4::Outcome::fail));

  // Any 4 bytes are a template, NaNs and infinities included.
  qor4::TemplateBytes record{};
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  const float template_value = qor4::decode_template(record);
  const float score = qor4::reported_score(matching, level.quotient, template_value);
  const qor4::ScoreText text = qor4::format_score(score);
  require(text.length >= 8 && text.length < text.chars.size());
  require(text.view().find("-nan") == std::string_view::npos);
  return 0;
}
