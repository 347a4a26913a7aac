#include "batch/prefetch.h"

#include <array>
#include <string_view>

#include "shared/run_steps.h"
#include "shared/template_record.h"

namespace qor4::batch {

void Prefetch::start(std::span<const RunLine> lines, const OwnFiles& own) {
  finish();
  lines_ = lines;
  started_at_ = facts_.now();
  plan_ = plan_chunk(lines, facts_, look_at(lines.first(lines_to_look_at(lines, facts_, policy_))),
                     policy_, own);
  results_.assign(plan_.images.size(), MeasuredImage{});
  taken_.assign(plan_.images.size(), 0);
  const bool writes = plan_.writes_any();
  if (writes) {
    writes_.assign(lines.size(), TemplateWrite{});
  }
  writing_ = writes;
  pool_.start(plan_.images.size(),
              [this](std::size_t image, unsigned thread) { measure(image, thread); });
}

// What the plan needs of the paths of `lines` (all of them, when any): each distinct path looked
// at once on the pool's threads, the configurations that open and the roomy devices. Nothing
// when a path names one of the batch's own descriptors.
ChunkLooks Prefetch::look_at(std::span<const RunLine> lines) {
  ChunkLooks looks;
  if (lines.empty() || !gather_chunk_paths(lines, looks.paths)) {
    return ChunkLooks{};
  }
  const std::vector<const char*>& distinct = looks.paths.distinct;
  looks.identities.resize(distinct.size());
  pool_.run_all(distinct.size(), [&](std::size_t path, unsigned /*thread*/) {
    looks.identities[path] = identify_path(distinct[path]);
  });
  looks.configuration_opens = configurations_that_open(looks.paths, looks.identities);
  looks.roomy_devices = roomy_devices(lines, looks.paths, looks.identities);
  return looks;
}

// Per distinct path of the chunk, 1 for a configuration that opens: one the batch knows opens,
// or a file or folder that opens now.
std::vector<char> Prefetch::configurations_that_open(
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

// On pool thread `thread`: measures the plan's image `image`, then writes the templates its lines
// write ahead. Without a space for the thread the image is left unmeasured: its lines measure it
// in turn.
void Prefetch::measure(std::size_t image, unsigned thread) {
  WorkerSpace* const space = spaces_.of_thread(thread);
  if (space == nullptr) {
    return;
  }
  MeasuredImage& result = results_[image];
  result = measure_regular_file(plan_.images[image].c_str(), *space, true);
  if (!result.measured) {
    return;
  }
  for (const std::size_t line : plan_.writes_of(image)) {
    if (!writing_) {
      break;
    }
    writes_[line] = write_ahead(lines_[line], result.measurement);
  }
}

void Prefetch::finish() {
  writing_ = false;
  pool_.finish();
  for (std::size_t i = 0; i < plan_.images.size(); ++i) {
    if (taken_[i] == 0) {
      learn(i);
    }
  }
  plan_ = ChunkPlan{};
}

void Prefetch::stop() {
  writing_ = false;
  pool_.abandon();
}

bool Prefetch::take(const char* path, Measurement& measured) {
  const auto ahead = plan_.image_index.find(std::string_view(path));
  if (ahead == plan_.image_index.end() || taken_[ahead->second] != 0) {
    return false;
  }
  const std::size_t image = ahead->second;
  pool_.wait_for(image);
  if (!learn(image)) {
    return false;
  }
  measured = facts_.images.find(std::string_view(path))->second.measurement;
  return true;
}

bool Prefetch::written_ahead(std::size_t line, float mean, TemplateWrite& written) {
  if (line >= plan_.writes_ahead.size() || plan_.writes_ahead[line] == 0) {
    return false;
  }
  pool_.wait_for(plan_.image_of_line[line]);
  written = writes_[line];
  // Written with another mean (it cannot be, the image being the same file unwritten): the
  // line's own write puts the right record over it.
  return written.made && encode_template(written.mean) == encode_template(mean);
}

// Moves the measurement of the plan's image `image` (finished) into the facts: true when it
// counts.
bool Prefetch::learn(std::size_t image) {
  taken_[image] = 1;
  const MeasuredImage& result = results_[image];
  const FactSource source{true, FileKey{result.device, static_cast<ino_t>(result.stamp.inode)},
                          result.stamp, started_at_};
  if (!result.measured || !facts_.holds(source)) {
    return false;
  }
  facts_.change([&] {
    facts_.images[plan_.images[image]] = FileFacts::Image{source, result.measurement};
  });
  return true;
}

}  // namespace qor4::batch
