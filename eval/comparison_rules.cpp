/*
 * Merges counts by plain addition, so the order in which attempts and tallies are added does not
 * matter.
 */
#include "eval/comparison_rules.h"

#include "eval/report_summary.h"

namespace qor4::eval {

void add_attempt(Generalized& generalized, const Classified& classified, bool has_line) {
  switch (classified.comparison) {
    case Comparison::no_score:
      (classified.same_subject ? generalized.mated_without_score
                               : generalized.non_mated_without_score) += 1;
      break;
    case Comparison::unattributed:
    case Comparison::outcome_unknown:
      // An attempt of unknown outcome can count twice over, in two separate fields: with has_line
      // false it raises unattributed_without_line here and unattributed_outcome_unknown below,
      // with has_line true only the latter. An unattributed one never touches the second field.
      generalized.unattributed_without_line += has_line ? 0 : 1;
      break;
    case Comparison::self:
    case Comparison::mated:
    case Comparison::non_mated:
      break;
  }
  generalized.unattributed_outcome_unknown +=
      classified.comparison == Comparison::outcome_unknown ? 1 : 0;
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

}  // namespace qor4::eval
