// A report's counting of logs without a manifest: each line parsed, its enrolment added or its
// matching counted against the enrolments before it. Streams are read in order on one thread;
// regular files in ranges on several, the enrolments at the start first (or, when an enrolment
// comes among the matching lines, every enrolment gathered in a first pass).
#pragma once

#include <optional>

#include "eval/evaluation.h"
#include "eval/log_sources.h"
#include "eval/score_rows.h"

namespace qor4::eval {

// Counts the logs into `evaluation` (made afresh with `rule`, keeping its comparisons when
// `keep_comparisons`) on up to `threads` threads: 0, or the exit status that ends the report (a
// message written for the first line that stops it). With `rows`, every matching line is also
// added to it, in the logs' order (on one thread). Each matching line's probe and template are
// noted for Evaluation::repeated_pairs.
int count_logs(const Sources& sources, const SubjectRule& rule, unsigned threads,
               bool keep_comparisons, std::optional<Evaluation>& evaluation,
               ScoreRowsFile* rows = nullptr);

}  // namespace qor4::eval
