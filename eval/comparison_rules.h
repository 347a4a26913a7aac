// The report's counting rules in one place: the classes of a matching, the order they are
// decided in, and what each class adds to the counts (of the log's lines, and of the manifest's
// attempts for the generalized rates).
#pragma once

#include <cstdint>

namespace qor4::eval {

struct Generalized;

enum class Comparison : std::uint8_t {
  unattributed,     // no template enrolled before the line, or a subject that is not known
  outcome_unknown,  // against a template whose most recent enrolment may or may not have
                    // written it (a manifest's run that ended 3 or 8)
  self,             // the probe is the template's own image
  no_score,
  mated,
  non_mated
};
struct Classified {
  Comparison comparison = Comparison::unattributed;
  bool same_subject = false;  // also known for no_score
};

// What is known of a matching when it is classified; each fact is looked up only when the ones
// before it leave the class open.
struct MatchingFacts {
  bool enrolled = false;         // the template has an enrolment before the line
  bool outcome_unknown = false;  // its most recent one is of unknown outcome
  bool subjects_known = false;   // the probe's subject and the template image's are known
  bool same_subject = false;
  bool same_image = false;  // the probe is the image the template was enrolled from
  bool scored = false;
};

// The class of a matching, decided in this order: not enrolled (unattributed), enrolment of
// unknown outcome, a subject not known (unattributed), the same image (self), no score, then
// mated or non-mated by the subjects.
constexpr Classified classify_matching(const MatchingFacts& facts) {
  if (!facts.enrolled) {
    return {};
  }
  if (facts.outcome_unknown) {
    return {Comparison::outcome_unknown, false};
  }
  if (!facts.subjects_known) {
    return {};
  }
  const bool same = facts.same_subject;
  if (facts.same_image) {
    return {Comparison::self, same};
  }
  if (!facts.scored) {
    return {Comparison::no_score, same};
  }
  return {same ? Comparison::mated : Comparison::non_mated, same};
}

// What a log's lines came to: by kind, and the matchings by the classes that leave out a score.
struct Tally {
  std::uint64_t enrolment_lines = 0;
  std::uint64_t enrolment_fail = 0;
  std::uint64_t matching_lines = 0;
  std::uint64_t matching_fail = 0;
  std::uint64_t unattributed = 0;
  std::uint64_t self_excluded = 0;
  std::uint64_t no_score = 0;
};
void add_tally(Tally& into, const Tally& part);

// Adds a matching line of class `comparison` to the tally; true when its score is counted (mated
// or non-mated).
inline bool tally_matching(Tally& tally, Comparison comparison) {
  switch (comparison) {
    case Comparison::unattributed:
    case Comparison::outcome_unknown:
      ++tally.unattributed;
      return false;
    case Comparison::self:
      ++tally.self_excluded;
      return false;
    case Comparison::no_score:
      ++tally.no_score;
      return false;
    case Comparison::mated:
    case Comparison::non_mated:
      break;
  }
  return true;
}

// Adds a matching of the manifest, once classified, to the generalized counts: a mated or
// non-mated attempt without a score is rejected at every threshold; one against a template of
// unknown outcome counts apart, and is unattributed when it wrote no line (`has_line` false).
void add_attempt(Generalized& generalized, const Classified& classified, bool has_line);

}  // namespace qor4::eval
