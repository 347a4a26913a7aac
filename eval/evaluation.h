// What a report knows: the enrolments of each template in stream order, the subjects of the
// images, and the matching lines counted against them (classified by comparison_rules).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/comparison_rules.h"
#include "eval/counting.h"
#include "eval/log_line.h"
#include "eval/scored_comparisons.h"
#include "eval/subjects.h"

namespace qor4::eval {

// Distinct strings, each stored once, numbered in order of first sight; looked up through an
// open-addressed table of hashes (lookups are most of a report's work).
class Interner {
 public:
  static constexpr std::uint32_t kMissing = 0xffffffffU;
  // The number of `text`, and whether it was new.
  std::uint32_t intern(std::string_view text, bool& added);
  [[nodiscard]] std::uint32_t find(std::string_view text) const;
  [[nodiscard]] std::size_t size() const { return storage_.size(); }
  [[nodiscard]] std::string_view text(std::uint32_t id) const { return texts_[id]; }

 private:
  // Eight bytes a slot, so that the table of a few thousand paths stays in the cache.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t id = kMissing;
  };
  [[nodiscard]] std::size_t slot_of(std::string_view text, std::uint64_t hash) const;
  void grow();

  std::deque<std::string> storage_;
  std::vector<std::string_view> texts_;  // by id, viewing storage_
  std::vector<Slot> slots_ = std::vector<Slot>(64);
};

inline constexpr std::int32_t kNoSubject = -1;

struct MatchingNames {
  std::string template_image;
  std::string probe_subject;
  std::string template_subject;
};

// A count of the dense table to add one later: its cell, and whether other threads add to it too.
struct PendingCount {
  std::uint64_t* count = nullptr;
  bool shared = false;
};
// The dense counts a Worker holds back: each cell is fetched when its line is counted and added
// this many lines later, by when it is in the cache (a locked add to a cell not yet fetched would
// hold up every other access of the thread until it comes).
inline constexpr std::size_t kPendingCounts = 16;

// What one thread counts of matching lines on its own; aligned to a cache line so that threads
// counting side by side never write the same line.
struct alignas(64) Worker {
  std::array<PendingCount, kPendingCounts> pending{};
  std::size_t pending_next = 0;
  // The last probe looked up: a log holds each probe's comparisons one after another.
  std::string last_probe;
  std::int32_t last_subject = kNoSubject;
  std::uint32_t last_image = Interner::kMissing;
  std::int32_t last_template_subject = kNoSubject;  // of the line classified last
  bool have_last = false;
  bool probe_kept = false;  // the last probe is among `probes`
  // Each matching line's probe and template is noted, to find pairs in more than one line.
  bool note_pairs = false;
  std::size_t images_seen = 0;  // the images enrolled when the last probe was looked up
  // With the evaluation's bits of pairs: the pairs this worker found a second line of first,
  // and the least of their keys.
  std::uint64_t repeated_by_bits = 0;
  std::uint64_t least_repeated_key = ~std::uint64_t{0};
  std::unordered_map<std::string, std::int32_t> probe_subjects;
  std::map<ScoreKey, Counts> sparse;
  Tally tally;
  // The counted comparisons one by one, when the evaluation keeps them: their scores and
  // subjects, and their probes with the probe's subject.
  ComparisonLog comparisons;
  std::vector<std::pair<std::string, std::int32_t>> probes;
  // The noted pairs: as ids (probe << 32 | template) when both names are interned, else as the
  // names themselves.
  std::vector<std::uint64_t> pair_keys;
  std::vector<std::pair<std::string, std::string>> named_pairs;
};

// The probe and template pairs that appear in more than one matching line: how many, and the
// one that comes first by the order of enrolment of its probe and then of its template.
struct RepeatedPairs {
  std::uint64_t count = 0;
  std::string probe;
  std::string template_path;
};

// Everything a report knows. Enrolments are added in stream order by one thread; matching lines
// may then be counted by several threads at once (`shared_dense`), each with its own Worker.
class Evaluation {
 public:
  explicit Evaluation(const SubjectRule& rule) : rule_(rule) {}

  // An enrolment at `position` in the stream (positions increase along it); `logged`: it has a
  // log line (a manifest's run can write its template and then fail to log).
  void add_enrolment(std::uint64_t position, std::string_view image, std::string_view template_path,
                     bool ok, bool logged = true);
  // An enrolment at `position` whose outcome is not known (a manifest's run that ended without
  // its log line): the template holds what it wrote, or what was there before. Matchings against
  // the template are classified outcome_unknown until it is enrolled again.
  void add_enrolment_of_unknown_outcome(std::uint64_t position, std::string_view template_path);
  // Classifies a matching line at `position`: against the templates enrolled before it.
  Classified classify(Worker& worker, std::uint64_t position, std::string_view image,
                      std::string_view template_path, const Score& score);
  // Classifies an attempt of `image` against a template that `template_image` was to be enrolled
  // from (a manifest's runs: the enrolment may have failed).
  Classified classify_planned(Worker& worker, std::string_view image,
                              std::string_view template_image);
  // Classifies and counts a matching line (its dense count, if any, is added by a later one or by
  // merge).
  Classified count_matching(Worker& worker, std::uint64_t position, const LogLine& line,
                            bool shared_dense);
  // The names a --scores row gives a matching at `position`: the image its template was enrolled
  // from (empty when no enrolment before it is known to have written it), and the subjects the
  // rule gives the probe and that image (empty when none).
  [[nodiscard]] MatchingNames names_of(std::uint64_t position, std::string_view image,
                                       std::string_view template_path) const;
  // Called once every enrolment is added: when a bit for each pair of an enrolled image and a
  // template takes at most kPairBitsLimit bits, the pairs of ids are marked in two such bit sets
  // (seen, seen again) as lines are counted, instead of kept in a list of 8 bytes a line.
  static constexpr std::uint64_t kPairBitsLimit = std::uint64_t{1} << 26U;  // 8 MiB a set
  void mark_pairs_in_bits();
  // The enrolled images and templates, for a reader that adds enrolments among matching lines:
  // when the number grows while pairs are marked in bits, it calls pairs_from_bits_to_list.
  [[nodiscard]] std::size_t enrolled_names() const { return images_.size() + templates_.size(); }
  // The pairs marked in bits moved to the worker's list (for one worker alone), bits released.
  void pairs_from_bits_to_list(Worker& worker);
  // Readies the worker's noted pairs for merge (ids for names interned since, sorted); may run
  // for several workers at once once no enrolment is added.
  void settle_pairs(Worker& worker) const;
  // Adds the worker's counts to the evaluation's; they are all there once every worker is merged.
  void merge(Worker& worker);
  // The pairs repeated among the noted ones of the merged workers (their lists are released).
  RepeatedPairs repeated_pairs();

  // Keeps every counted comparison (for the subject bootstrap and the per-subject table): its
  // score's number (the millionths of a dense score, kDenseScores + its number in
  // sparse_numbers() for the others), its subjects' ids and its probe. Set before counting.
  void keep_comparisons() { keep_comparisons_ = true; }
  std::vector<ComparisonLog>& comparison_logs() { return comparison_logs_; }
  std::vector<std::pair<std::string, std::int32_t>>& counted_probes() { return counted_probes_; }
  [[nodiscard]] const std::map<ScoreKey, std::uint32_t>& sparse_numbers() const {
    return sparse_numbers_;
  }
  [[nodiscard]] std::string_view subject_name(std::uint32_t id) const { return subjects_.text(id); }

  ScoreTable& table() { return table_; }
  [[nodiscard]] const Tally& tally() const { return tally_; }
  Tally& tally() { return tally_; }

 private:
  struct Enrolled {
    std::uint64_t position;
    std::uint32_t image;  // kOutcomeUnknown for an enrolment of unknown outcome
  };
  static constexpr std::uint32_t kOutcomeUnknown = Interner::kMissing;
  std::int32_t subject_id(const std::optional<std::string>& subject);
  void look_up_probe(Worker& worker, std::string_view image);
  Classified classify_against(Worker& worker, std::uint64_t position, std::uint32_t template_id,
                              std::string_view image, const Score& score);
  void note_pair(Worker& worker, std::string_view image, std::string_view template_path,
                 std::uint32_t template_id, bool shared);
  // The subject of a probe never enrolled, computed once for all threads.
  std::int32_t shared_probe_subject(const std::string& image);
  void keep_comparison(Worker& worker, const Score& score, bool dense, bool mated);

  const SubjectRule& rule_;
  Interner images_;
  std::vector<std::int32_t> image_subjects_;
  Interner templates_;
  // Per template, its OK enrolments and those of unknown outcome, in order.
  std::vector<std::vector<Enrolled>> enrolments_;
  Interner subjects_;
  std::mutex extra_lock_;  // guards the two below and subjects_ while threads count
  std::unordered_map<std::string, std::int32_t> probe_subjects_;  // probes never enrolled
  ScoreTable table_;
  Tally tally_;
  std::vector<std::vector<std::uint64_t>> pair_lists_;  // each sorted, from settle_pairs
  std::vector<std::pair<std::string, std::string>> named_pairs_;
  // A bit per pair of image and template id (image * templates + template): seen in a line, and
  // seen in a second one.
  std::vector<std::uint64_t> seen_pairs_;
  std::vector<std::uint64_t> repeated_pairs_;
  std::uint64_t pair_columns_ = 0;  // the templates when the bits were made
  std::uint64_t repeated_by_bits_ = 0;
  std::uint64_t least_repeated_key_ = ~std::uint64_t{0};
  bool keep_comparisons_ = false;
  std::map<ScoreKey, std::uint32_t> sparse_numbers_;  // guarded by extra_lock_ while threads count
  std::vector<ComparisonLog> comparison_logs_;
  std::vector<std::pair<std::string, std::int32_t>> counted_probes_;
};

}  // namespace qor4::eval
