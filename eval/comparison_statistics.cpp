/*
 * Turns the kept comparisons into compact arrays and runs the subject bootstrap and the
 * per-subject table on them. The subjects are renumbered first, because the probe counts and the
 * arrays are both indexed through that numbering. The thresholds on the full data are then chosen
 * once and shared by the bootstrap plan and the table. Either result is made only when the request
 * asks for it.
 */
#include "eval/comparison_statistics.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace qor4::eval {

namespace {

// The subjects of the kept comparisons, numbered 0..K-1 in bytewise order of their names:
// number_of[evaluation's subject id], and the names in order.
void number_subjects(const Evaluation& evaluation, const std::vector<ComparisonLog>& logs,
                     std::vector<std::uint32_t>& number_of, std::vector<std::string>& names) {
  // Grows to the highest id met, so number_of ends up covering ids up to that one and no further.
  std::vector<bool> used;
  const auto use = [&used](std::uint32_t id) {
    if (id >= used.size()) {
      used.resize(std::size_t{id} + 1, false);
    }
    used[id] = true;
  };
  for (const ComparisonLog& log : logs) {
    for (const auto& block : log.mated) {
      for (const ComparisonLog::Scored& record : block) {
        use(record.subject);
      }
    }
    for (const auto& block : log.non_mated) {
      for (const ComparisonLog::Scored& record : block) {
        use(record.subject);
      }
    }
    // A subject met only as a run's probe gets its own number too; without this pass it would
    // share number 0 with another subject or lie beyond the end of number_of.
    for (const ComparisonLog::ProbeRun& run : log.probe_runs) {
      use(run.probe);
    }
  }
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < used.size(); ++id) {
    if (used[id]) {
      ids.push_back(id);
    }
  }
  // Ordering by name keeps the numbering independent of the ids. With id 2 named "b" and id 5
  // named "a", ids becomes 5, 2, so number_of[5] is 0, number_of[2] is 1 and names is "a", "b".
  std::sort(ids.begin(), ids.end(), [&evaluation](std::uint32_t a, std::uint32_t b) {
    return evaluation.subject_name(a) < evaluation.subject_name(b);  // bytewise
  });
  // Ids that were not used keep 0, which is also a real subject's number, so number_of may be read
  // only for ids marked above.
  number_of.assign(used.size(), 0);
  names.clear();
  for (std::uint32_t number = 0; number < ids.size(); ++number) {
    number_of[ids[number]] = number;
    names.emplace_back(evaluation.subject_name(ids[number]));
  }
}

// Each subject's distinct probe images among the counted comparisons.
std::vector<std::uint64_t> probes_per_subject(
    std::vector<std::pair<std::string, std::int32_t>>& probes,
    const std::vector<std::uint32_t>& number_of, std::size_t subjects) {
  // Sorting comes first because unique drops only neighbouring duplicates; the caller's vector is
  // reordered and shortened in place. The pairs (x, 1), (y, 1), (x, 1) leave two, so subject 1
  // counts two probes.
  std::sort(probes.begin(), probes.end());
  probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
  std::vector<std::uint64_t> counts(subjects, 0);
  for (const auto& [image, subject] : probes) {
    ++counts[number_of[static_cast<std::size_t>(subject)]];
  }
  return counts;
}

}  // namespace

bool comparison_statistics(Evaluation& evaluation, const Rates& rates,
                           const StatisticsRequest& request, ComparisonStatistics& out,
                           std::string& error) {
  std::vector<ComparisonLog>& logs = evaluation.comparison_logs();
  std::vector<std::uint32_t> number_of;
  std::vector<std::string> names;
  number_subjects(evaluation, logs, number_of, names);
  const std::vector<std::uint64_t> probes =
      probes_per_subject(evaluation.counted_probes(), number_of, names.size());
  std::vector<std::uint32_t> code_of;
  const std::uint32_t codes = score_codes(evaluation.table(), evaluation.sparse_numbers(), code_of);
  const ScoredComparisons data = build_scored_comparisons(
      logs, codes, code_of, static_cast<std::uint32_t>(names.size()), number_of);
  BootstrapPlan plan;
  plan.replicates = request.bootstrap;
  plan.seed = request.seed;
  plan.threads = std::max(1U, request.threads);
  // Needed even without a bootstrap, since the subject table reads its threshold from the plan.
  plan.full_thresholds = full_data_thresholds(data);
  if (request.bootstrap > 0) {
    std::vector<Replicate> replicates;
    // A failure returns before anything has been written to out.
    if (!run_replicates(data, plan, replicates, error)) {
      return false;
    }
    out.bootstrap = summarize(data, plan, replicates, request.confidence);
  }
  if (request.subject_table) {
    // Exponents start at 1 and the array at 0, so at_fmr 3 reads index 2; at() throws for an
    // exponent outside the targets.
    const std::optional<std::uint32_t> threshold =
        plan.full_thresholds.at(static_cast<std::size_t>(request.at_fmr - 1));
    // When no threshold reaches the target, data.codes is passed in its place, so the table is
    // still made.
    const std::vector<SubjectRow> rows =
        subject_table(data, threshold.value_or(data.codes), probes);
    out.subject_table = subject_table_tsv(rows, names);
    out.worst = worst_subjects(rows, names);
    out.at_fmr = AtFmr{request.at_fmr, fnmr_at(rates, request.at_fmr).threshold};
  }
  return true;
}

}  // namespace qor4::eval
