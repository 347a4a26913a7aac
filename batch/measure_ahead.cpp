#include "measure_ahead.h"

#include <array>
#include <cstring>

#include "run_steps.h"
#include "template_record.h"

namespace qor4::batch {

namespace {

// Looks at each of a chunk's distinct paths on the pool's threads.
class IdentifyPaths final : public ItemTask {
 public:
  IdentifyPaths(std::span<const char* const> paths, std::span<PathIdentity> identities)
      : paths_(paths), identities_(identities) {}
  void run(std::size_t item) override { identities_[item] = identify_path(paths_[item]); }

 private:
  std::span<const char* const> paths_;
  std::span<PathIdentity> identities_;
};

}  // namespace

void MeasureAhead::start(std::span<const RunLine> lines, const OwnFiles& own) {
  finish();
  lines_ = lines;
  item_of_line_.assign(lines.size(), kNone);
  const char* previous = nullptr;  // the image of the line before, looked up already
  std::size_t previous_item = kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RunLine& line = lines[i];
    const char* image = line.paths.imagefile;
    if (!line.well_formed) {
      continue;
    }
    if (previous != nullptr && std::strcmp(image, previous) == 0) {
      item_of_line_[i] = previous_item;
      continue;
    }
    previous = image;
    previous_item = kNone;
    if (facts_.images.contains(image)) {
      continue;
    }
    const auto [found, added] = index_.try_emplace(image, paths_.size());
    if (added) {
      paths_.emplace_back(image);
    }
    previous_item = found->second;
    item_of_line_[i] = previous_item;
  }
  results_.assign(paths_.size(), MeasuredImage{});
  taken_.assign(paths_.size(), 0);
  started_at_ = facts_.now();
  const bool writes = writes_ahead_ && pool_.jobs() > 1 && plan_writes(lines, own);
  planned_ = writes;
  writing_ = writes;
  pool_.start(paths_, results_, writes ? this : nullptr);
}

// Plans the round's templates written ahead (write_ahead.h): false when there are none.
// Per distinct path of the chunk, 1 for a configuration that opens: one the batch knows opens,
// or a file or folder that opens now.
std::vector<char> MeasureAhead::configurations_that_open(
    const ChunkPaths& paths, std::span<const PathIdentity> identities) const {
  std::vector<char> opens(paths.distinct.size(), 0);
  std::vector<char> looked_at(paths.distinct.size(), 0);
  for (const std::array<std::size_t, 4>& of : paths.of_line) {
    const std::size_t configuration = of[0];
    if (configuration == ChunkPaths::kNone || looked_at[configuration] != 0) {
      continue;
    }
    looked_at[configuration] = 1;
    const char* path = paths.distinct[configuration];
    const PathIdentity& identity = identities[configuration];
    RunPaths run;
    run.configfile = path;
    opens[configuration] =
        facts_.configurations.contains(path) || (identity.kind == PathIdentity::Kind::file &&
                                                 (identity.regular || identity.directory) &&
                                                 check_configuration(run) == ExitStatus::ok)
            ? 1
            : 0;
  }
  return opens;
}

// Plans the round's templates written ahead (write_ahead.h): false when there are none. Only the
// lines up to the last enrolment whose image is measured ahead are looked at: a line after it
// uses no file before any write ahead.
bool MeasureAhead::plan_writes(std::span<const RunLine> chunk, const OwnFiles& own) {
  std::size_t candidates = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (item_of_line_[i] != kNone && chunk[i].verb == Verb::enroll) {
      candidates = i + 1;
    }
  }
  const std::span<const RunLine> lines = chunk.first(candidates);
  ChunkPaths paths;
  if (lines.empty() || !gather_chunk_paths(lines, paths)) {
    return false;
  }
  std::vector<PathIdentity> identities(paths.distinct.size());
  IdentifyPaths identify(paths.distinct, identities);
  pool_.run_all(paths.distinct.size(), identify);
  std::vector<char> image_ahead(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    image_ahead[i] = item_of_line_[i] != kNone ? 1 : 0;
  }
  const std::vector<char> ahead =
      plan_writes_ahead(lines, paths, identities, configurations_that_open(paths, identities),
                        image_ahead, roomy_devices(lines, paths, identities), own);
  writes_.assign(lines.size(), TemplateWrite{});
  first_write_.assign(paths_.size(), kNone);
  next_write_.assign(lines.size(), kNone);
  std::vector<std::size_t> last_write(paths_.size(), kNone);
  bool any = false;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::size_t item = item_of_line_[i];
    if (i >= ahead.size() || ahead[i] == 0) {
      item_of_line_[i] = kNone;
      continue;
    }
    any = true;
    (last_write[item] == kNone ? first_write_[item] : next_write_[last_write[item]]) = i;
    last_write[item] = i;
  }
  return any;
}

// On the thread that measured `item`: the templates its lines write ahead.
void MeasureAhead::measured(std::size_t item, const MeasuredImage& image) {
  if (!image.measured) {
    return;  // its lines measure it in turn
  }
  for (std::size_t line = first_write_[item]; line != kNone && writing_; line = next_write_[line]) {
    writes_[line] = write_ahead(lines_[line], image.measurement);
  }
}

void MeasureAhead::finish() {
  writing_ = false;
  pool_.finish();
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (taken_[i] == 0) {
      learn(i);
    }
  }
  paths_.clear();
  index_.clear();
  item_of_line_.clear();
  planned_ = false;
}

void MeasureAhead::stop() {
  writing_ = false;
  pool_.abandon();
}

bool MeasureAhead::take(const char* path, Measurement& measured) {
  const auto ahead = index_.find(std::string_view(path));
  if (ahead == index_.end() || taken_[ahead->second] != 0) {
    return false;
  }
  const std::size_t item = ahead->second;
  pool_.wait_for(item);
  if (!learn(item)) {
    return false;
  }
  measured = facts_.images.find(std::string_view(path))->second.measurement;
  return true;
}

bool MeasureAhead::written_ahead(std::size_t line, float mean, TemplateWrite& written) {
  if (!planned_ || line >= writes_.size() || item_of_line_[line] == kNone) {
    return false;
  }
  pool_.wait_for(item_of_line_[line]);
  written = writes_[line];
  // Written with another mean (it cannot be, the image being the same file unwritten): the
  // line's own write puts the right record over it.
  return written.made && encode_template(written.mean) == encode_template(mean);
}

// Moves the measurement of round item `item` (finished) into the facts: true when it counts.
bool MeasureAhead::learn(std::size_t item) {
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
