#include "measure_ahead.h"

#include <cstring>

namespace qor4::batch {

void MeasureAhead::start(std::span<const RunLine> lines) {
  finish();
  const char* previous = nullptr;  // the image of the line before, looked up already
  for (const RunLine& line : lines) {
    const char* image = line.paths.imagefile;
    if (!line.well_formed || (previous != nullptr && std::strcmp(image, previous) == 0)) {
      continue;
    }
    previous = image;
    if (!facts_.images.contains(image) && !index_.contains(image)) {
      index_.emplace(image, paths_.size());
      paths_.emplace_back(image);
    }
  }
  results_.assign(paths_.size(), MeasuredImage{});
  taken_.assign(paths_.size(), 0);
  started_at_ = facts_.now();
  pool_.start(paths_, results_);
}

void MeasureAhead::finish() {
  pool_.finish();
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (taken_[i] == 0) {
      keep(i);
    }
  }
  paths_.clear();
  index_.clear();
}

bool MeasureAhead::take(const char* path, Measurement& measured) {
  const auto ahead = index_.find(std::string_view(path));
  if (ahead == index_.end() || taken_[ahead->second] != 0) {
    return false;
  }
  const std::size_t item = ahead->second;
  pool_.wait_for(item);
  if (!keep(item)) {
    return false;
  }
  measured = facts_.images.find(std::string_view(path))->second.measurement;
  return true;
}

// Moves the measurement of round item `item` (finished) into the facts: true when it counts.
bool MeasureAhead::keep(std::size_t item) {
  taken_[item] = 1;
  const MeasuredImage& result = results_[item];
  const FactSource source{true, FileKey{result.device, static_cast<ino_t>(result.stamp.inode)},
                          result.stamp, started_at_};
  if (!result.measured || !facts_.holds(source)) {
    return false;
  }
  facts_.images[paths_[item]] = FileFacts::Image{source, result.measurement};
  return true;
}

}  // namespace qor4::batch
