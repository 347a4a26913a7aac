#include "report_command.h"

#include <optional>
#include <string>

#include "comparison_statistics.h"
#include "det_file.h"
#include "eval_io.h"
#include "evaluation.h"
#include "log_counting.h"
#include "log_sources.h"
#include "manifest_counting.h"
#include "page.h"
#include "report_options.h"
#include "report_summary.h"
#include "task_pool.h"

namespace qor4::eval {

namespace {

// The summary on standard output, then the files asked for.
int write_outputs(const ReportOptions& options, const Summary& summary, const ScoreTable& table,
                  const std::string& subject_table) {
  std::string error;
  if (!write_text(1, summary_text(summary))) {
    complain("cannot write standard output");
    return kExitUnreadable;
  }
  if (!options.det.empty() && !write_det_file(table, options.det, error)) {
    complain(error);
    return kExitUnreadable;
  }
  if (!options.subjects.empty() && !write_file(options.subjects, subject_table, error)) {
    complain(error);
    return kExitUnreadable;
  }
  if (!options.json.empty() && !write_file(options.json, summary_json(summary), error)) {
    complain(error);
    return kExitUnreadable;
  }
  if (!options.html.empty()) {
    ReportPage page;
    page.summary = &summary;
    page.table = &table;
    page.det_file = options.det;
    page.label = options.label;
    if (!write_report_page(page, options.html, error)) {
      complain(error);
      return kExitUnreadable;
    }
  }
  return 0;
}

}  // namespace

int run_report(std::span<const char* const> arguments) {
  ReportOptions options;
  if (int status = 0; !read_report_options(arguments, options, status)) {
    return status;
  }
  SubjectRule rule;
  std::string error;
  if (!make_subject_rule(options.subject_regex, options.labels, rule, error)) {
    complain(error);
    return options.labels.empty() ? kExitUsage : kExitUnreadable;
  }
  Sources sources;
  if (!sources.open_all(options.logs, error)) {
    complain(error);
    return kExitUnreadable;
  }
  Summary summary;
  summary.logs.reserve(sources.list.size());
  for (const Source& source : sources.list) {
    summary.logs.push_back(source.name);
  }
  unsigned threads = options.threads;
  if (threads == 0) {
    threads = task_pool::usable_cpu_count();
  }
  std::optional<Evaluation> counted;
  // The bootstrap and the subject table need the comparisons one by one.
  const bool keep_comparisons = options.bootstrap > 0 || !options.subjects.empty();
  int status = 0;
  if (!options.manifest.empty()) {
    counted.emplace(rule);
    if (keep_comparisons) {
      counted->keep_comparisons();
    }
    Generalized generalized;
    status =
        count_with_manifest(options.manifest, options.statuses, sources, *counted, generalized);
    summary.generalized = generalized;
  } else {
    status = count_logs(sources, rule, threads, keep_comparisons, counted);
  }
  if (status != 0) {
    return status;
  }
  const ScoreTable& table = counted->table();
  summary.tally = counted->tally();
  summary.distinct_scores = distinct_scores(table);
  summary.rates = rates_of(table);
  summary.histogram = histogram_of(table);
  if (summary.generalized.has_value()) {
    Generalized& generalized = *summary.generalized;
    generalized.rates =
        rates_of(table, generalized.mated_without_score, generalized.non_mated_without_score);
  }
  summary.confidence = options.confidence;
  summary.auc = auc_of(table);
  std::string subject_tsv;
  if (keep_comparisons) {
    StatisticsRequest request;
    request.bootstrap = options.bootstrap;
    request.seed = options.seed;
    request.confidence = options.confidence;
    request.threads = threads;
    request.subject_table = !options.subjects.empty();
    request.at_fmr = options.at_fmr;
    ComparisonStatistics statistics;
    if (!comparison_statistics(*counted, summary.rates, request, statistics, error)) {
      complain(error);
      return kExitUnreadable;
    }
    summary.bootstrap = statistics.bootstrap;
    summary.at_fmr = statistics.at_fmr;
    if (request.subject_table) {
      summary.worst_subjects = std::move(statistics.worst);
      subject_tsv = std::move(statistics.subject_table);
    }
  }
  return write_outputs(options, summary, table, subject_tsv);
}

}  // namespace qor4::eval
