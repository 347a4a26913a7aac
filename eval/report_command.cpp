/*
 * Runs a report from its options to its outputs. run_report settles the subject rule, opens the
 * logs, counts them either against the manifest or on their own, and takes the rates, the
 * histogram and the AUC from the resulting ScoreTable, with write_outputs as the last step. A
 * helper's non-zero status ends the run there. The Summary is filled along the way, and the text,
 * the JSON and the page are made from it.
 */
#include "eval/report_command.h"

#include <ctime>
#include <optional>
#include <string>
#include <tuple>

#include "eval/comparison_statistics.h"
#include "eval/det_file.h"
#include "eval/eval_io.h"
#include "eval/evaluation.h"
#include "eval/line_source.h"
#include "eval/log_counting.h"
#include "eval/log_sources.h"
#include "eval/manifest_counting.h"
#include "eval/page.h"
#include "eval/plan_line.h"
#include "eval/report_options.h"
#include "eval/report_summary.h"
#include "qor4_version.h"
#include "task_pool/task_pool.h"

namespace qor4::eval {

namespace {

// What was evaluated: the command, the date, and every input with its size and SHA-256 (read
// again whole: only for the JSON and the page, which record it). 0, or the exit status.
int record_run(std::span<const char* const> arguments, const ReportOptions& options,
               RunRecord& record) {
  record.version = std::string(kProjectVersion);
  record.command = {"qor4_eval", "report"};
  record.command.insert(record.command.end(), arguments.begin(), arguments.end());
  record.date = utc_date(std::time(nullptr));
  // take_planned_rule may have filled these fields, so a rule taken from the manifest is recorded
  // here though the command line does not show it.
  record.subject_rule = !options.subject_regex.empty() ? "--subject " + options.subject_regex
                        : !options.labels.empty()
                            ? "--labels " + options.labels
                            : std::string("the folder rule (the last folder of the path)");
  std::vector<std::string> inputs = options.logs;
  // Only files that were given are listed; the labels file is among them even when its path came
  // from the manifest.
  for (const std::string* path : {&options.manifest, &options.statuses, &options.labels}) {
    if (!path->empty()) {
      inputs.push_back(*path);
    }
  }
  for (const std::string& path : inputs) {
    RunInput input;
    std::string error;
    // Standard input cannot be read a second time, so it is recorded by name alone, without
    // describe_input.
    if (path == "-") {
      input.path = "standard input";
    } else if (!describe_input(path, input, error)) {
      complain(error);
      return kExitUnreadable;
    }
    record.inputs.push_back(std::move(input));
  }
  return 0;
}

// With --manifest, the subject rule plan wrote in the manifest's first line: taken when the
// report gives none, refused when it gives another. 0, or the exit status (message written).
int take_planned_rule(ReportOptions& options) {
  if (options.manifest.empty()) {
    return 0;
  }
  FileLines lines;
  std::string error;
  if (!lines.open(options.manifest, error, "the manifest ")) {
    complain(error);
    return kExitUnreadable;
  }
  std::string_view first;
  std::uint64_t offset = 0;
  if (lines.next(first, offset) != LineSource::Next::line) {
    return 0;  // an empty or unreadable manifest is told of when it is counted
  }
  PlannedRule planned;
  if (!planned_subject_rule(first, planned, error)) {
    complain("the manifest " + options.manifest + ": " + error);
    return kExitUnreadable;
  }
  // With no rule found in the first line, whatever the report was given stands.
  if (!planned.found) {
    return 0;
  }
  const auto shown = [](const std::string& subject, const std::string& labels) {
    return !subject.empty()  ? "--subject " + subject
           : !labels.empty() ? "--labels " + labels
                             : std::string("the folder rule (no --subject, no --labels)");
  };
  const bool given = !options.subject_regex.empty() || !options.labels.empty();
  // Copying both fields also covers a plan made by the folder rule: both are empty then, and the
  // report keeps that rule.
  if (!given) {
    options.subject_regex = planned.subject;
    options.labels = planned.labels;
    return 0;
  }
  // Compared as text, so another spelling of the same expression or path is refused too. A plan
  // made by the folder rule has both fields empty, so a report that gives --subject or --labels
  // does not match it.
  if (options.subject_regex != planned.subject || options.labels != planned.labels) {
    complain("the manifest " + options.manifest + " was planned with " +
             shown(planned.subject, planned.labels) + ", this report gives " +
             shown(options.subject_regex, options.labels));
    return kExitUnreadable;
  }
  return 0;
}

// The summary on standard output, then the files asked for.
int write_outputs(const ReportOptions& options, const Summary& summary, const ScoreTable& table,
                  const std::string& subject_table) {
  std::string error;
  // The summary is already out when a later file fails; the exit status then tells of the failure,
  // and the files after that one are not written.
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
    // The page holds pointers to the summary and the table, which belong to the caller and outlive
    // write_report_page.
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

// Without a manifest nothing tells a second comparison of a pair from a second run's line.
void warn_of_repeated_pairs(const RepeatedPairs& repeated) {
  if (repeated.count != 0) {
    const bool one = repeated.count == 1;
    complain("warning: " + std::to_string(repeated.count) + " probe and template " +
             (one ? "pair appears" : "pairs appear") + " in more than one matching line (one: " +
             repeated.probe + " against " + repeated.template_path +
             "); each line is counted, as if a second comparison: a log appended to by a "
             "second run counts both runs");
  }
}

// Whether the report keeps its comparisons one by one: the bootstrap and the subject table need
// them.
bool keeps_comparisons(const ReportOptions& options) {
  return options.bootstrap > 0 || !options.subjects.empty();
}

// Why there is no EER, said before the summary that shows none.
void warn_without_pairs(const Rates& rates) {
  for (const auto& [count, kind, rule_hint] :
       {std::tuple{rates.mated, "mated", "no two images of one subject"},
        std::tuple{rates.non_mated, "non-mated", "every image of one subject"}}) {
    // Each kind is tested by itself, so a report that counted nothing gets both warnings. The run
    // goes on and still writes its outputs.
    if (count == 0) {
      complain(std::string("warning: no ") + kind + " comparison was counted (" + rule_hint +
               " by the subject rule?): there is no EER and no FNMR at FMR; see --subject and "
               "--labels");
    }
  }
}

// The bootstrap's intervals and the per-subject table into the summary (the table's TSV into
// `subject_tsv`), when asked for: 0, or the exit status (a message written).
int add_comparison_statistics(const ReportOptions& options, unsigned threads,
                              Evaluation& evaluation, Summary& summary, std::string& subject_tsv) {
  if (!keeps_comparisons(options)) {
    return 0;
  }
  // One request serves both uses, and either can be asked for alone: `bootstrap` may be 0 with the
  // subject table wanted, or above 0 without the table.
  StatisticsRequest request;
  request.bootstrap = options.bootstrap;
  request.seed = options.seed;
  request.confidence = options.confidence;
  request.threads = threads;
  request.subject_table = !options.subjects.empty();
  request.at_fmr = options.at_fmr;
  ComparisonStatistics statistics;
  std::string error;
  // summary.rates must be set by now, as the statistics take the rates as input.
  if (!comparison_statistics(evaluation, summary.rates, request, statistics, error)) {
    complain(error);
    return kExitUnreadable;
  }
  summary.bootstrap = statistics.bootstrap;
  summary.at_fmr = statistics.at_fmr;
  // Without the table `subject_tsv` stays empty; write_outputs does not use it then, as
  // options.subjects is empty too.
  if (request.subject_table) {
    summary.worst_subjects = std::move(statistics.worst);
    subject_tsv = std::move(statistics.subject_table);
  }
  return 0;
}

}  // namespace

int run_report(std::span<const char* const> arguments) {
  ReportOptions options;
  // False means that the run ends here, with the status the call left.
  if (int status = 0; !read_report_options(arguments, options, status)) {
    return status;
  }
  // Must come before make_subject_rule, which would otherwise build the rule without the fields
  // taken from the manifest.
  if (const int refused = take_planned_rule(options); refused != 0) {
    return refused;
  }
  SubjectRule rule;
  std::string error;
  if (!make_subject_rule(options.subject_regex, options.labels, rule, error)) {
    complain(error);
    // With --labels given the failure is put down to an unreadable input, without it to wrong
    // usage, since only the expression can be at fault.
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
  // 0 asks for as many threads as there are usable CPUs; the number goes to count_logs and to the
  // comparison statistics.
  if (threads == 0) {
    threads = task_pool::usable_cpu_count();
  }
  // Filled in one of two ways: built here when there is a manifest, or by count_logs, which is
  // handed the empty optional. It is read only after a status of 0.
  std::optional<Evaluation> counted;
  const bool keep_comparisons = keeps_comparisons(options);
  std::optional<ScoreRowsFile> rows;
  if (!options.scores.empty()) {
    rows.emplace(options.scores);
  }
  // A null sink tells the counting that no score rows were asked for.
  ScoreRowsFile* row_sink = rows.has_value() ? &*rows : nullptr;
  int status = 0;
  if (!options.manifest.empty()) {
    counted.emplace(rule);
    // Set before the counting starts, because the table alone does not give the single comparisons
    // back afterwards.
    if (keep_comparisons) {
      counted->keep_comparisons();
    }
    Generalized generalized;
    status = count_with_manifest(options.manifest, options.statuses, sources, *counted, generalized,
                                 row_sink);
    summary.generalized = generalized;
  } else {
    status = count_logs(sources, rule, threads, keep_comparisons, counted, row_sink);
  }
  if (status != 0) {
    return status;
  }
  if (options.manifest.empty()) {
    warn_of_repeated_pairs(counted->repeated_pairs());
  }
  // A rows file that cannot be finished ends the run before the summary is printed.
  if (rows.has_value() && !rows->finish(error)) {
    complain(error);
    return kExitUnreadable;
  }
  // A reference into `counted`, which must therefore stay in place until the outputs are written.
  const ScoreTable& table = counted->table();
  summary.tally = counted->tally();
  summary.distinct_scores = distinct_scores(table);
  summary.rates = rates_of(table);
  summary.histogram = histogram_of(table);
  if (summary.generalized.has_value()) {
    // A second set of rates from the same table, this time passing the numbers of mated and
    // non-mated comparisons that have no score. The plain rates above are taken from the table
    // alone, so the two sets can differ.
    Generalized& generalized = *summary.generalized;
    generalized.rates =
        rates_of(table, generalized.mated_without_score, generalized.non_mated_without_score);
  }
  warn_without_pairs(summary.rates);
  if (!options.json.empty() || !options.html.empty()) {
    // The record is made in place and filled before any output, so an input that can no longer be
    // read ends the run without a summary.
    if (const int failed = record_run(arguments, options, summary.run.emplace()); failed != 0) {
      return failed;
    }
  }
  summary.confidence = options.confidence;
  summary.auc = auc_of(table);
  std::string subject_tsv;
  if (const int failed =
          add_comparison_statistics(options, threads, *counted, summary, subject_tsv);
      failed != 0) {
    return failed;
  }
  return write_outputs(options, summary, table, subject_tsv);
}

}  // namespace qor4::eval
