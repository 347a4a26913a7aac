#include "evaluation.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace qor4::eval {

namespace {

// A fast hash of a path: eight bytes at a time, mixed by multiplication.
std::uint64_t hash_of(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = text.size() * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.substr(i, 8).data(), 8);
    hash = (std::rotl(hash, 29) ^ chunk) * kMultiplier;
  }
  if (i < text.size()) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.substr(i).data(), text.size() - i);
    hash = (std::rotl(hash, 29) ^ chunk) * kMultiplier;
  }
  return hash ^ (hash >> 32U);
}

void add_count(const PendingCount& pending) {
  if (pending.shared) {
    std::atomic_ref<std::uint64_t>(*pending.count).fetch_add(1, std::memory_order_relaxed);
  } else {
    ++*pending.count;
  }
}

// Holds the count back, adding the one held longest.
void hold_count(Worker& worker, std::uint64_t& count, bool shared) {
  PendingCount& slot = worker.pending.at(worker.pending_next);
  if (slot.count != nullptr) {
    add_count(slot);
  }
  slot = {&count, shared};
  worker.pending_next = (worker.pending_next + 1) % kPendingCounts;
}

}  // namespace

std::size_t Interner::slot_of(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto check = static_cast<std::uint32_t>(hash >> 32U);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kMissing || (slot.hash == check && texts_[slot.id] == text)) {
      return i;
    }
  }
}

void Interner::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kMissing) {
      continue;
    }
    std::size_t i = hash_of(texts_[slot.id]) & mask;
    while (slots_[i].id != kMissing) {
      i = (i + 1) & mask;
    }
    slots_[i] = slot;
  }
}

std::uint32_t Interner::intern(std::string_view text, bool& added) {
  const std::uint64_t hash = hash_of(text);
  std::size_t i = slot_of(text, hash);
  if (slots_[i].id != kMissing) {
    added = false;
    return slots_[i].id;
  }
  added = true;
  const auto id = static_cast<std::uint32_t>(storage_.size());
  texts_.emplace_back(storage_.emplace_back(text));
  if ((storage_.size()) * 2 > slots_.size()) {
    grow();
    i = slot_of(text, hash);
  }
  slots_[i] = {static_cast<std::uint32_t>(hash >> 32U), id};
  return id;
}

std::uint32_t Interner::find(std::string_view text) const {
  return slots_[slot_of(text, hash_of(text))].id;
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
    image_subjects_.push_back(
        known != probe_subjects_.end() ? known->second : subject_id(subject_of(rule_, image)));
  }
  const std::uint32_t template_id = templates_.intern(template_path, added);
  if (added) {
    enrolments_.emplace_back();
  }
  enrolments_[template_id].push_back({position, image_id});
}

void Evaluation::add_enrolment_of_unknown_outcome(std::uint64_t position,
                                                  std::string_view template_path) {
  bool added = false;
  const std::uint32_t template_id = templates_.intern(template_path, added);
  if (added) {
    enrolments_.emplace_back();
  }
  enrolments_[template_id].push_back({position, kOutcomeUnknown});
}

std::int32_t Evaluation::shared_probe_subject(const std::string& image) {
  const std::lock_guard lock(extra_lock_);
  const auto known = probe_subjects_.find(image);
  if (known != probe_subjects_.end()) {
    return known->second;
  }
  const std::int32_t subject = subject_id(subject_of(rule_, image));
  probe_subjects_.emplace(image, subject);
  return subject;
}

void Evaluation::look_up_probe(Worker& worker, std::string_view image) {
  if (worker.have_last && worker.images_seen == images_.size() && worker.last_probe == image) {
    return;
  }
  worker.have_last = true;
  worker.probe_kept = false;
  worker.images_seen = images_.size();
  worker.last_probe.assign(image);
  worker.last_image = images_.find(image);
  if (worker.last_image != Interner::kMissing) {
    worker.last_subject = image_subjects_[worker.last_image];
    return;
  }
  const std::string& key = worker.last_probe;
  const auto local = worker.probe_subjects.find(key);
  if (local != worker.probe_subjects.end()) {
    worker.last_subject = local->second;
    return;
  }
  const std::int32_t subject = shared_probe_subject(key);
  worker.probe_subjects.emplace(key, subject);
  worker.last_subject = subject;
}

Classified Evaluation::classify(Worker& worker, std::uint64_t position, std::string_view image,
                                std::string_view template_path, const Score& score) {
  MatchingFacts facts;
  const std::uint32_t template_id = templates_.find(template_path);
  if (template_id == Interner::kMissing) {
    return classify_matching(facts);
  }
  // The most recent enrolment of the template before this line.
  const std::vector<Enrolled>& history = enrolments_[template_id];
  const auto after = std::partition_point(
      history.begin(), history.end(),
      [position](const Enrolled& enrolled) { return enrolled.position < position; });
  facts.enrolled = after != history.begin();
  if (!facts.enrolled) {
    return classify_matching(facts);
  }
  const std::uint32_t source = std::prev(after)->image;
  facts.outcome_unknown = source == kOutcomeUnknown;
  if (facts.outcome_unknown) {
    return classify_matching(facts);
  }
  const std::int32_t template_subject = image_subjects_[source];
  worker.last_template_subject = template_subject;
  look_up_probe(worker, image);
  const std::int32_t probe = worker.last_subject;
  facts.subjects_known = template_subject != kNoSubject && probe != kNoSubject;
  facts.same_subject = probe == template_subject;
  facts.same_image = worker.last_image == source;
  facts.scored = score.kind != Score::Kind::none;
  return classify_matching(facts);
}

MatchingNames Evaluation::names_of(std::uint64_t position, std::string_view image,
                                   std::string_view template_path) const {
  MatchingNames names;
  names.probe_subject = subject_of(rule_, image).value_or("");
  const std::uint32_t template_id = templates_.find(template_path);
  if (template_id == Interner::kMissing) {
    return names;
  }
  const std::vector<Enrolled>& history = enrolments_[template_id];
  const auto after = std::partition_point(
      history.begin(), history.end(),
      [position](const Enrolled& enrolled) { return enrolled.position < position; });
  if (after == history.begin() || std::prev(after)->image == kOutcomeUnknown) {
    return names;
  }
  names.template_image = std::string(images_.text(std::prev(after)->image));
  names.template_subject = subject_of(rule_, names.template_image).value_or("");
  return names;
}

Classified Evaluation::classify_planned(Worker& worker, std::string_view image,
                                        std::string_view template_image) {
  look_up_probe(worker, template_image);
  const std::int32_t template_subject = worker.last_subject;
  look_up_probe(worker, image);
  const std::int32_t probe = worker.last_subject;
  MatchingFacts facts;
  facts.enrolled = true;  // as planned: the enrolment wrote no template, or none is known
  facts.subjects_known = template_subject != kNoSubject && probe != kNoSubject;
  facts.same_subject = probe == template_subject;
  facts.same_image = image == template_image;
  return classify_matching(facts);  // never scored
}

Classified Evaluation::count_matching(Worker& worker, std::uint64_t position, const LogLine& line,
                                      bool shared_dense) {
  ++worker.tally.matching_lines;
  worker.tally.matching_fail += line.ok ? 0 : 1;
  const Score& score = line.score_value;
  const bool dense =
      score.kind == Score::Kind::number && score.millionths >= 0 && score.millionths < kDenseScores;
  if (dense) {
    // The count is far away in memory: fetched now (for writing), added kPendingCounts lines on.
    __builtin_prefetch(&table_.dense[static_cast<std::size_t>(score.millionths)], 1);
  }
  const Classified classified = classify(worker, position, line.image, line.template_path, score);
  const Comparison comparison = classified.comparison;
  if (!tally_matching(worker.tally, comparison)) {
    return classified;
  }
  const bool mated = comparison == Comparison::mated;
  if (keep_comparisons_) {
    keep_comparison(worker, score, dense, mated);
  }
  if (dense) {
    Counts& counts = table_.dense[static_cast<std::size_t>(score.millionths)];
    hold_count(worker, mated ? counts.mated : counts.non_mated, shared_dense);
    return classified;
  }
  Counts& counts = worker.sparse[key_of(score)];
  ++(mated ? counts.mated : counts.non_mated);
  return classified;
}

void Evaluation::keep_comparison(Worker& worker, const Score& score, bool dense, bool mated) {
  std::uint32_t number = 0;
  if (dense) {
    number = static_cast<std::uint32_t>(score.millionths);
  } else {
    const std::lock_guard lock(extra_lock_);
    const auto [at, added] = sparse_numbers_.try_emplace(
        key_of(score), static_cast<std::uint32_t>(sparse_numbers_.size()));
    number = static_cast<std::uint32_t>(kDenseScores) + at->second;
  }
  const auto probe = static_cast<std::uint32_t>(worker.last_subject);
  if (mated) {
    worker.comparisons.add_mated(number, probe);
  } else {
    worker.comparisons.add_non_mated(number, probe,
                                     static_cast<std::uint32_t>(worker.last_template_subject));
  }
  if (!worker.probe_kept) {
    worker.probes.emplace_back(worker.last_probe, worker.last_subject);
    worker.probe_kept = true;
  }
}

void Evaluation::merge(Worker& worker) {
  for (PendingCount& pending : worker.pending) {
    if (pending.count != nullptr) {
      add_count(pending);
      pending = PendingCount{};
    }
  }
  for (const auto& [key, counts] : worker.sparse) {
    Counts& into = table_.sparse[key];
    into.mated += counts.mated;
    into.non_mated += counts.non_mated;
  }
  worker.sparse.clear();
  add_tally(tally_, worker.tally);
  worker.tally = Tally{};
  if (keep_comparisons_) {
    comparison_logs_.push_back(std::move(worker.comparisons));
    worker.comparisons = ComparisonLog{};
    counted_probes_.insert(counted_probes_.end(), std::make_move_iterator(worker.probes.begin()),
                           std::make_move_iterator(worker.probes.end()));
    worker.probes.clear();
    worker.probe_kept = false;
  }
}

}  // namespace qor4::eval
