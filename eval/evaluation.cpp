/*
 * Counts matching lines as mated or non-mated by finding the enrolment that each line's template
 * held at that point of the stream. Enrolments fill the interners and the per-template histories,
 * which classify_against searches by position. Counting threads read those tables without a lock,
 * so no enrolment may be added meanwhile; subjects of probes never enrolled go through
 * extra_lock_. Each thread gathers its results in a Worker, which then passes through settle_pairs
 * and merge before repeated_pairs is asked.
 */
#include "eval/evaluation.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace qor4::eval {

namespace {

// A fast hash of a path: eight bytes at a time, mixed by multiplication.
std::uint64_t hash_of(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  // The length seeds the hash because a short tail is padded with zero bytes: "a" and "a" followed
  // by a zero byte load the same chunk and differ only here.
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
  // A product's low bits depend only on the low bits of its factors, so the high half is folded
  // into the low bits, which pick the slot.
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
  // The ring is filled in turn, so the slot about to be overwritten holds the oldest count: what
  // call n stores is added by call n + 16. A null cell holds nothing yet.
  PendingCount& slot = worker.pending.at(worker.pending_next);
  if (slot.count != nullptr) {
    add_count(slot);
  }
  slot = {&count, shared};
  worker.pending_next = (worker.pending_next + 1) % kPendingCounts;
}

}  // namespace

// Linear probing that returns the slot of `text` or the empty slot where it belongs. The mask
// works because the size starts at 64 and doubles; the loop ends because intern keeps at least
// half of the slots empty.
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

// Slots keep just the upper half of the hash, while the place depends on the lower bits, so each
// text is hashed again. The entries are distinct, so the first empty slot will do without
// comparing texts.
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
  // A deque does not move its elements when it grows at the end, so the views in texts_ stay
  // valid; in a vector, short strings would move with their buffers.
  texts_.emplace_back(storage_.emplace_back(text));
  // With 64 slots the 33rd string gives 66 > 64 and doubles the table. The new string has no slot
  // yet, so its place is searched again under the new mask.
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
  // image_subjects_ gets one entry per new image id, which keeps it indexable by id. A probe seen
  // before its enrolment already has its subject in probe_subjects_, which saves applying the rule
  // again.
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
  // Appended in stream order, which the binary search by position in classify_against relies on.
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

// Tries the cheapest source first: the last probe, the enrolled images, the worker's own map, then
// the locked shared map, whose answer is copied into the worker's map to spare later locking.
void Evaluation::look_up_probe(Worker& worker, std::string_view image) {
  // The image count is compared too, since an enrolment added since may have given this probe an
  // id that last_image lacks.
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
  return classify_against(worker, position, templates_.find(template_path), image, score);
}

Classified Evaluation::classify_against(Worker& worker, std::uint64_t position,
                                        std::uint32_t template_id, std::string_view image,
                                        const Score& score) {
  MatchingFacts facts;
  if (template_id == Interner::kMissing) {
    return classify_matching(facts);
  }
  // The most recent enrolment of the template before this line.
  const std::vector<Enrolled>& history = enrolments_[template_id];
  // Finds the first enrolment not before this line; the one ahead of it counts. With enrolments at
  // 3 and 9, a matching at 7 uses 3, and one at 3 has none.
  const auto after = std::partition_point(
      history.begin(), history.end(),
      [position](const Enrolled& enrolled) { return enrolled.position < position; });
  facts.enrolled = after != history.begin();
  if (!facts.enrolled) {
    return classify_matching(facts);
  }
  const std::uint32_t source = std::prev(after)->image;
  facts.outcome_unknown = source == kOutcomeUnknown;
  // This must return before `source` is used: kOutcomeUnknown is no index into image_subjects_,
  // and it equals kMissing, so a probe never enrolled would pass for the same image.
  if (facts.outcome_unknown) {
    return classify_matching(facts);
  }
  const std::int32_t template_subject = image_subjects_[source];
  worker.last_template_subject = template_subject;
  look_up_probe(worker, image);
  const std::int32_t probe = worker.last_subject;
  // Two absent subjects are both -1 and compare equal below; subjects_known is what tells that
  // case from a real match.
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
  // look_up_probe leaves its answer in the worker, so the template's subject has to be copied out
  // before the second call replaces it.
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
  const std::uint32_t template_id = templates_.find(line.template_path);
  // Noted before classification, so lines that end up uncounted take part in the search for
  // repeated pairs too.
  if (worker.note_pairs) {
    note_pair(worker, line.image, line.template_path, template_id, shared_dense);
  }
  const Classified classified = classify_against(worker, position, template_id, line.image, score);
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
    // The cell's address outlives this call, so table_.dense must not be reallocated until merge
    // has added what is held back.
    hold_count(worker, mated ? counts.mated : counts.non_mated, shared_dense);
    return classified;
  }
  Counts& counts = worker.sparse[key_of(score)];
  ++(mated ? counts.mated : counts.non_mated);
  return classified;
}

void Evaluation::note_pair(Worker& worker, std::string_view image, std::string_view template_path,
                           std::uint32_t template_id, bool shared) {
  look_up_probe(worker, image);
  if (worker.last_image != Interner::kMissing && template_id != Interner::kMissing) {
    // The image id takes the upper half, so sorted keys are ordered by image and then by template:
    // image 2 with template 5 gives 0x200000005.
    const std::uint64_t key = std::uint64_t{worker.last_image} << 32U | template_id;
    if (seen_pairs_.empty()) {
      worker.pair_keys.push_back(key);
      return;
    }
    // With 10 columns, image 2 and template 5 fall on bit 25 of word 0. Ids must be below the
    // sizes the bits were made for, or pairs would share bits or fall outside the sets.
    const std::uint64_t bit = std::uint64_t{worker.last_image} * pair_columns_ + template_id;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64U);
    const auto set_bit = [shared, mask](std::uint64_t& word) {
      if (!shared) {
        const std::uint64_t before = word;
        word |= mask;
        return (before & mask) != 0;
      }
      std::atomic_ref<std::uint64_t> atomic(word);
      // Most lines are a pair's first: the bit is read before it is written.
      if ((atomic.load(std::memory_order_relaxed) & mask) != 0) {
        return true;
      }
      return (atomic.fetch_or(mask, std::memory_order_relaxed) & mask) != 0;
    };
    // The first line sets the seen bit and stops; the second also sets the repeated bit; later
    // ones find both set. As fetch_or returns the old word, just one thread sees the repeated bit
    // clear, so a pair is counted once over all workers.
    if (set_bit(seen_pairs_[bit / 64U]) && !set_bit(repeated_pairs_[bit / 64U])) {
      ++worker.repeated_by_bits;
      worker.least_repeated_key = std::min(worker.least_repeated_key, key);
    }
  } else {
    worker.named_pairs.emplace_back(image, template_path);
  }
}

void Evaluation::mark_pairs_in_bits() {
  const std::uint64_t bits = std::uint64_t{images_.size()} * templates_.size();
  // Without bits seen_pairs_ stays empty, which is how note_pair knows to use the lists.
  if (bits == 0 || bits > kPairBitsLimit) {
    return;
  }
  pair_columns_ = templates_.size();
  seen_pairs_.assign((bits + 63) / 64, 0);
  repeated_pairs_.assign(seen_pairs_.size(), 0);
}

void Evaluation::pairs_from_bits_to_list(Worker& worker) {
  for (std::size_t word = 0; word < seen_pairs_.size(); ++word) {
    for (std::uint64_t bits = seen_pairs_[word]; bits != 0; bits &= bits - 1) {
      const std::uint64_t bit = word * 64 + static_cast<unsigned>(std::countr_zero(bits));
      // Undoes the numbering of note_pair: with 10 columns, bit 25 is image 2, template 5.
      const std::uint64_t key = (bit / pair_columns_) << 32U | (bit % pair_columns_);
      worker.pair_keys.push_back(key);
      if ((repeated_pairs_[word] >> (bit % 64U) & 1U) != 0) {
        worker.pair_keys.push_back(key);  // the list counts it as repeated once, as the bits did
      }
    }
  }
  // The doubled keys now stand for these repeats, so keeping the counts would add them twice.
  worker.repeated_by_bits = 0;
  worker.least_repeated_key = ~std::uint64_t{0};
  seen_pairs_ = {};
  repeated_pairs_ = {};
}

void Evaluation::settle_pairs(Worker& worker) const {
  // A pair noted by name before its image or template was enrolled becomes a key here, so that it
  // meets lines noted by id later. The predicate also moves the pair, which works because it is
  // applied once per element.
  std::erase_if(worker.named_pairs, [&](const std::pair<std::string, std::string>& names) {
    const std::uint32_t probe = images_.find(names.first);
    const std::uint32_t template_id = templates_.find(names.second);
    if (probe == Interner::kMissing || template_id == Interner::kMissing) {
      return false;
    }
    worker.pair_keys.push_back(std::uint64_t{probe} << 32U | template_id);
    return true;
  });
  std::sort(worker.pair_keys.begin(), worker.pair_keys.end());
}

namespace {

// Over sorted lists of keys: how many keys come more than once, and the least of them.
struct RepeatedKeys {
  std::uint64_t count = 0;
  std::uint64_t least = ~std::uint64_t{0};
};

// The lists merged by a heap of their heads, so that equal keys come out one after another.
RepeatedKeys repeated_keys(const std::vector<std::vector<std::uint64_t>>& lists) {
  using Head = std::pair<std::uint64_t, std::size_t>;  // key, list
  std::vector<Head> heads;
  std::vector<std::size_t> next(lists.size(), 0);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i].empty()) {
      heads.emplace_back(lists[i][0], i);
    }
  }
  const auto later = [](const Head& a, const Head& b) { return a.first > b.first; };
  std::make_heap(heads.begin(), heads.end(), later);
  RepeatedKeys repeated;
  std::uint64_t previous = 0;
  std::uint64_t times = 0;  // that `previous` came
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), later);
    const auto [key, list] = heads.back();
    heads.pop_back();
    if (++next[list] < lists[list].size()) {
      heads.emplace_back(lists[list][next[list]], list);
      std::push_heap(heads.begin(), heads.end(), later);
    }
    // The test of `times` keeps a first key of 0 (image 0, template 0) from matching the initial
    // `previous`.
    times = times != 0 && key == previous ? times + 1 : 1;
    previous = key;
    // Counting at exactly two takes a key once however often it comes: {3, 7, 7} and {3, 9} come
    // out as 3, 3, 7, 7, 9, giving count 2 and least 3.
    if (times == 2) {
      repeated.least = std::min(repeated.least, key);
      ++repeated.count;
    }
  }
  return repeated;
}

}  // namespace

RepeatedPairs Evaluation::repeated_pairs() {
  RepeatedKeys keys = repeated_keys(pair_lists_);
  pair_lists_.clear();
  keys.count += repeated_by_bits_;
  keys.least = std::min(keys.least, least_repeated_key_);
  seen_pairs_ = {};
  repeated_pairs_ = {};
  RepeatedPairs repeated;
  repeated.count = keys.count;
  if (keys.count != 0) {
    repeated.probe = std::string(images_.text(static_cast<std::uint32_t>(keys.least >> 32U)));
    repeated.template_path =
        std::string(templates_.text(static_cast<std::uint32_t>(keys.least & 0xffffffffU)));
  }
  // The pairs of names never interned, compared as bytes.
  std::sort(named_pairs_.begin(), named_pairs_.end());
  for (auto it = named_pairs_.begin(); it != named_pairs_.end();) {
    const auto end =
        std::find_if(it, named_pairs_.end(), [&](const auto& names) { return names != *it; });
    if (end - it > 1) {
      // A repeated pair of ids found above takes precedence; otherwise the first repeat in byte
      // order is named.
      if (repeated.count == 0) {
        repeated.probe = it->first;
        repeated.template_path = it->second;
      }
      ++repeated.count;
    }
    it = end;
  }
  named_pairs_.clear();
  return repeated;
}

// Uses the subjects and probe that classify_against left in the worker, so it must run for the
// same line, before another lookup.
void Evaluation::keep_comparison(Worker& worker, const Score& score, bool dense, bool mated) {
  std::uint32_t number = 0;
  if (dense) {
    number = static_cast<std::uint32_t>(score.millionths);
  } else {
    const std::lock_guard lock(extra_lock_);
    // The size is read before the insertion, so new scores are numbered 0, 1, 2 in order of first
    // sight, not of value; kDenseScores is added to keep them clear of the dense numbers.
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

// Takes no lock, so workers are merged one at a time. What is moved or added is reset in the
// worker, so merging it again adds nothing twice.
void Evaluation::merge(Worker& worker) {
  repeated_by_bits_ += worker.repeated_by_bits;
  least_repeated_key_ = std::min(least_repeated_key_, worker.least_repeated_key);
  worker.repeated_by_bits = 0;
  worker.least_repeated_key = ~std::uint64_t{0};
  if (worker.note_pairs) {
    pair_lists_.push_back(std::move(worker.pair_keys));
    worker.pair_keys.clear();
    named_pairs_.insert(named_pairs_.end(), std::make_move_iterator(worker.named_pairs.begin()),
                        std::make_move_iterator(worker.named_pairs.end()));
    worker.named_pairs.clear();
  }
  // Up to 16 dense counts are still held back here and would be lost without this step.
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
