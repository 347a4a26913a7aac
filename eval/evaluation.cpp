#include "evaluation.h"

#include <algorithm>
#include <atomic>

namespace qor4::eval {

std::uint32_t Interner::intern(std::string_view text, bool& added) {
  const auto found = ids_.find(text);
  if (found != ids_.end()) {
    added = false;
    return found->second;
  }
  added = true;
  const auto id = static_cast<std::uint32_t>(storage_.size());
  const std::string& stored = storage_.emplace_back(text);
  ids_.emplace(stored, id);
  return id;
}

const std::uint32_t* Interner::find(std::string_view text) const {
  const auto found = ids_.find(text);
  return found == ids_.end() ? nullptr : &found->second;
}

void add_tally(Tally& into, const Tally& part) {
  into.enrolment_lines += part.enrolment_lines;
  into.enrolment_fail += part.enrolment_fail;
  into.matching_lines += part.matching_lines;
  into.matching_fail += part.matching_fail;
  into.unattributed += part.unattributed;
  into.self_excluded += part.self_excluded;
  into.no_score += part.no_score;
}

std::int32_t Evaluation::subject_id(const std::optional<std::string>& subject) {
  if (!subject.has_value()) {
    return kNoSubject;
  }
  bool added = false;
  return static_cast<std::int32_t>(subjects_.intern(*subject, added));
}

void Evaluation::add_enrolment(std::uint64_t position, std::string_view image,
                               std::string_view template_path, bool ok, bool logged) {
  tally_.enrolment_lines += logged ? 1 : 0;
  if (!ok) {
    ++tally_.enrolment_fail;  // no template written: the one there before stays
    return;
  }
  bool added = false;
  const std::uint32_t image_id = images_.intern(image, added);
  if (added) {
    const std::lock_guard lock(extra_lock_);
    const auto known = probe_subjects_.find(std::string(image));
    image_subjects_.push_back(known != probe_subjects_.end() ? known->second
                                                             : subject_id(subject_of(rule_, image)));
  }
  const std::uint32_t template_id = templates_.intern(template_path, added);
  if (added) {
    enrolments_.emplace_back();
  }
  enrolments_[template_id].push_back({position, image_id});
}

std::int32_t Evaluation::probe_subject(Worker& worker, std::string_view image) {
  const std::uint32_t* enrolled = images_.find(image);
  if (enrolled != nullptr) {
    return image_subjects_[*enrolled];
  }
  const std::string key(image);
  const auto local = worker.probe_subjects.find(key);
  if (local != worker.probe_subjects.end()) {
    return local->second;
  }
  std::int32_t subject = kNoSubject;
  {
    const std::lock_guard lock(extra_lock_);
    const auto known = probe_subjects_.find(key);
    if (known != probe_subjects_.end()) {
      subject = known->second;
    } else {
      subject = subject_id(subject_of(rule_, image));
      probe_subjects_.emplace(key, subject);
    }
  }
  worker.probe_subjects.emplace(key, subject);
  return subject;
}

Classified Evaluation::classify(Worker& worker, std::uint64_t position, std::string_view image,
                                std::string_view template_path, const Score& score) {
  const std::uint32_t* template_id = templates_.find(template_path);
  if (template_id == nullptr) {
    return {};
  }
  // The most recent OK enrolment of the template before this line.
  const std::vector<Enrolled>& history = enrolments_[*template_id];
  const auto after = std::partition_point(
      history.begin(), history.end(),
      [position](const Enrolled& enrolled) { return enrolled.position < position; });
  if (after == history.begin()) {
    return {};
  }
  const std::uint32_t source = std::prev(after)->image;
  const std::int32_t template_subject = image_subjects_[source];
  const std::int32_t probe = probe_subject(worker, image);
  if (template_subject == kNoSubject || probe == kNoSubject) {
    return {};
  }
  const bool same = probe == template_subject;
  const std::uint32_t* probe_image = images_.find(image);
  if (probe_image != nullptr && *probe_image == source) {
    return {Comparison::self, same};
  }
  if (score.kind == Score::Kind::none) {
    return {Comparison::no_score, same};
  }
  return {same ? Comparison::mated : Comparison::non_mated, same};
}

Classified Evaluation::count_matching(Worker& worker, std::uint64_t position,
                                      const LogLine& line, bool shared_dense) {
  ++worker.tally.matching_lines;
  worker.tally.matching_fail += line.ok ? 0 : 1;
  Score score;
  static_cast<void>(parse_score(line.score, score));
  const Classified classified = classify(worker, position, line.image, line.template_path, score);
  const Comparison comparison = classified.comparison;
  switch (comparison) {
    case Comparison::unattributed:
      ++worker.tally.unattributed;
      return classified;
    case Comparison::self:
      ++worker.tally.self_excluded;
      return classified;
    case Comparison::no_score:
      ++worker.tally.no_score;
      return classified;
    case Comparison::mated:
    case Comparison::non_mated:
      break;
  }
  const bool mated = comparison == Comparison::mated;
  if (score.kind == Score::Kind::number && score.millionths >= 0 &&
      score.millionths < kDenseScores) {
    Counts& counts = table_.dense[static_cast<std::size_t>(score.millionths)];
    std::uint64_t& count = mated ? counts.mated : counts.non_mated;
    if (shared_dense) {
      std::atomic_ref<std::uint64_t>(count).fetch_add(1, std::memory_order_relaxed);
    } else {
      ++count;
    }
    return classified;
  }
  Counts& counts = worker.sparse[key_of(score)];
  ++(mated ? counts.mated : counts.non_mated);
  return classified;
}

void Evaluation::merge(Worker& worker) {
  for (const auto& [key, counts] : worker.sparse) {
    Counts& into = table_.sparse[key];
    into.mated += counts.mated;
    into.non_mated += counts.non_mated;
  }
  worker.sparse.clear();
  add_tally(tally_, worker.tally);
  worker.tally = Tally{};
}

}  // namespace qor4::eval
