#include "batch/known_matchings.h"

#include <cstring>
#include <new>

#include "batch/own_descriptors.h"
#include "match/matching.h"

namespace qor4::batch {

namespace {

// The matching's steps over what the batch knew: each step answers from a fact, or gives up
// (`unknown`) where the line would need the filesystem. A path that may name a descriptor of
// the batch's own is left to the line, whose step decides it.
class KnownSteps {
 public:
  KnownSteps(const FileFacts& facts, const RunPaths& paths, std::string& text)
      : facts_(facts), paths_(paths), text_(text) {}

  ExitStatus configuration() {
    const bool known = !may_name_descriptor(paths_.configfile) &&
                       facts_.configurations.find(paths_.configfile) != facts_.configurations.end();
    return known ? ExitStatus::ok : unknown();
  }

  ExitStatus image(GrayLevel& level) {
    const auto found = facts_.images.find(paths_.imagefile);
    if (may_name_descriptor(paths_.imagefile) || found == facts_.images.end() ||
        !found->second.source.seen ||
        exit_status_of_image(found->second.measurement.status) != ExitStatus::ok) {
      return unknown();
    }
    known_.image = &found->second;
    known_.image_learnt_at = found->second.source.learnt_at;
    level = found->second.measurement.level;
    return ExitStatus::ok;
  }

  ExitStatus stored_template(float& value) {
    const auto found = facts_.templates.find(paths_.templatefile);
    if (may_name_descriptor(paths_.templatefile) || found == facts_.templates.end() ||
        found->second.missing) {
      return unknown();
    }
    known_.stored = &found->second;
    known_.template_learnt_at = found->second.source.learnt_at;
    value = found->second.value;
    return ExitStatus::ok;
  }

  // The log is checked by the line that takes these bytes (the kept log, not the manifest).
  [[nodiscard]] bool before_effects() const { return !may_name_descriptor(paths_.outputfile); }

  ExitStatus log_line(const LogLine& line) {
    const LogLineParts parts = log_line_parts(line);
    known_.begin = static_cast<std::uint32_t>(text_.size());
    for (int i = 0; i < parts.count; ++i) {
      const iovec& part = parts.parts.at(static_cast<std::size_t>(i));
      text_.append(static_cast<const char*>(part.iov_base), part.iov_len);
    }
    known_.length = static_cast<std::uint32_t>(text_.size() - known_.begin);
    logged_ = true;
    return ExitStatus::ok;
  }

  // What the steps made: the line's known matching, when every step was answered.
  [[nodiscard]] KnownMatching made(const RunEnd& end, std::uint32_t slice) const {
    if (!logged_ || gave_up_ || end.status != ExitStatus::ok) {
      return {};
    }
    KnownMatching known = known_;
    known.slice = slice;
    return known;
  }

 private:
  ExitStatus unknown() {
    gave_up_ = true;
    return ExitStatus::usage;  // ends the step order; the line runs its own steps
  }

  const FileFacts& facts_;
  const RunPaths& paths_;
  std::string& text_;
  KnownMatching known_;
  bool gave_up_ = false;
  bool logged_ = false;
};

}  // namespace

void KnownMatchings::reset(std::size_t lines, std::size_t slices) {
  lines_.assign(lines, KnownMatching{});
  if (texts_.size() < slices) {
    texts_.resize(slices);
  }
  for (std::string& text : texts_) {
    text.clear();
  }
}

void KnownMatchings::make(std::span<const RunLine> lines, std::size_t begin, std::size_t end,
                          std::size_t slice, const FileFacts& facts) {
  std::string& text = texts_.at(slice);
  // A slice's bytes stay within what its offsets can say.
  constexpr std::size_t kMostText = std::size_t{1} << 31;
  const auto reading = facts.reading();
  try {
    for (std::size_t i = begin; i < end && text.size() < kMostText; ++i) {
      const RunLine& line = lines[i];
      if (!line.well_formed || line.verb != Verb::match || line.ends_in_cr) {
        continue;
      }
      KnownSteps steps(facts, line.paths, text);
      KnownMatching& known = lines_[i];
      known = steps.made(run_matching(line.paths, steps), static_cast<std::uint32_t>(slice));
      if (text.size() >= kMostText) {
        known = KnownMatching{};
      } else if (known.image != nullptr) {
        // Only the slice's own lines are parsed yet.
        known.same_log = i > begin && lines[i - 1].well_formed &&
                         std::strcmp(lines[i - 1].paths.outputfile, line.paths.outputfile) == 0;
      }
    }
  } catch (const std::bad_alloc&) {
    // Without room for its bytes no line of the slice is known: each runs its own steps.
    for (std::size_t i = begin; i < end; ++i) {
      lines_[i] = KnownMatching{};
    }
  }
}

}  // namespace qor4::batch
