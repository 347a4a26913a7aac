#include "eval/manifest_counting.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/eval_io.h"
#include "eval/line_source.h"
#include "eval/log_line.h"
#include "eval/run_statuses.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

// The logs the manifest's runs append to, each matched to the given log that is that file, and
// a status slot for each manifest line (kNoStatus, or kTakesNoStatus for an empty line or a
// comment), by line number from 1.
bool assign_logs(const std::string& manifest, const Sources& sources,
                 std::vector<std::string>& fields, std::vector<std::size_t>& source_of_field,
                 std::vector<int>& statuses, std::string& error) {
  const OwnedFd file(open_for_reading(manifest, error));
  if (file.get() < 0) {
    return false;
  }
  batch::ManifestReader reader(file.get());
  std::string_view line;
  statuses.assign(1, kNoStatus);
  for (;;) {
    const batch::ManifestReader::Next next = reader.next(line);
    if (next == batch::ManifestReader::Next::read_failed) {
      error = "cannot read " + manifest + ": " + std::strerror(errno);
      return false;
    }
    if (next == batch::ManifestReader::Next::end) {
      break;
    }
    batch::ManifestLine parsed;
    const bool run = batch::parse_manifest_line(line, parsed);
    statuses.push_back(batch::is_passed_over(parsed.kind) ? kTakesNoStatus : kNoStatus);
    if (run && std::find(fields.begin(), fields.end(), parsed.log) == fields.end()) {
      fields.emplace_back(parsed.log);
    }
  }
  constexpr auto kNone = static_cast<std::size_t>(-1);
  source_of_field.assign(fields.size(), kNone);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    struct stat status {};
    const bool exists = sys::path_status(fields[i].c_str(), status) == 0;
    for (std::size_t s = 0; s < sources.list.size(); ++s) {
      const Source& source = sources.list[s];
      if ((exists && source.status.st_dev == status.st_dev &&
           source.status.st_ino == status.st_ino) ||
          source.name == fields[i]) {
        source_of_field[i] = s;
      }
    }
  }
  // A stream (standard input) stands for the manifest's one log when nothing else does.
  if (fields.size() == 1 && sources.list.size() == 1 && source_of_field[0] == kNone &&
      !sources.list[0].regular) {
    source_of_field[0] = 0;
  }
  for (std::size_t s = 0; s < sources.list.size(); ++s) {
    if (std::find(source_of_field.begin(), source_of_field.end(), s) == source_of_field.end()) {
      error = sources.list[s].name + " is not a log the manifest's runs append to";
      return false;
    }
  }
  return true;
}

// The given log a run's LOG field names, or an index past them.
std::size_t log_of_run(const std::vector<std::string>& fields,
                       const std::vector<std::size_t>& source_of_field, std::string_view log) {
  const auto field = std::find(fields.begin(), fields.end(), log);
  return field == fields.end() ? static_cast<std::size_t>(-1)
                               : source_of_field[static_cast<std::size_t>(field - fields.begin())];
}

// Each template's image as the manifest's most recent enrolment of it names it, whatever became
// of that enrolment: the subject of the attempts against it.
using PlannedTemplates = std::unordered_map<std::string, std::string>;

// A run of the manifest that wrote no log line (a non-zero status).
void count_unlogged_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                        std::uint64_t number, const batch::ManifestLine& run, int status,
                        const PlannedTemplates& planned) {
  if (run.verb == batch::Verb::enroll) {
    // 3 and 8 come after the outcome, which only the missing log line tells: an OK enrolment
    // wrote its template, a FAIL wrote none.
    if (status == 3 || status == 8) {
      ++generalized.enrolments_outcome_unknown;
      evaluation.add_enrolment_of_unknown_outcome(number, run.template_path);
    } else {
      ++generalized.failed_to_enrol;
      ++generalized.failure_to_enrol_reasons[reason_of(status)];
    }
    return;
  }
  ++generalized.matchings_without_line;
  ++generalized.matching_failure_reasons[reason_of(status)];
  Classified classified =
      evaluation.classify(worker, number, run.image, run.template_path, Score{});
  const auto intended = planned.find(std::string(run.template_path));
  if (classified.comparison == Comparison::unattributed && intended != planned.end()) {
    classified = evaluation.classify_planned(worker, run.image, intended->second);
  }
  add_attempt(generalized, classified, false);
}

// A log as the manifest's runs wrote it: read in order, one line per run that ended 0.
struct RunLog {
  LineSource lines;
  std::uint64_t number = 0;  // of the last line taken
};

// The logs given, with the manifest's LOG field each stands for.
struct ManifestLogs {
  const Sources& sources;
  std::vector<RunLog>& logs;
  const std::vector<std::string>& fields;  // the manifest's LOG fields
  const std::vector<std::size_t>& source_of_field;
  ScoreRowsFile* rows;  // --scores, or none
};

// How many lines of a regular log come before the first that is `run`'s line, when one is: the
// lines of an earlier batch that appended to the same log.
std::optional<std::uint64_t> lines_before_run(const Source& source,
                                              const batch::ManifestLine& run) {
  if (!source.regular) {
    return std::nullopt;
  }
  LineSource lines(source.fd, true, 0, source.size);
  std::string_view line;
  std::uint64_t offset = 0;
  LogLine parsed;
  for (std::uint64_t before = 0; lines.next(line, offset) == LineSource::Next::line; ++before) {
    if (read_expected_line(line, run.verb == batch::Verb::match, run.image, run.template_path,
                           parsed)) {
      return before;
    }
  }
  return std::nullopt;
}

// The log line of a run that ended 0, attributed to it. 0, or the exit status (message written).
int count_logged_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                     std::uint64_t number, const batch::ManifestLine& run,
                     const ManifestLogs& given) {
  const std::size_t s = log_of_run(given.fields, given.source_of_field, run.log);
  if (s >= given.sources.list.size()) {
    complain("manifest line " + std::to_string(number) + " appended to " + std::string(run.log) +
             ", which is none of the logs given");
    return kExitUnreadable;
  }
  const Source& source = given.sources.list[s];
  RunLog& log = given.logs[s];
  const bool matching = run.verb == batch::Verb::match;
  std::string_view logged;
  std::uint64_t offset = 0;
  const LineSource::Next got = log.lines.next(logged, offset);
  if (got == LineSource::Next::read_failed) {
    complain("cannot read " + source.name + ": " + std::strerror(errno));
    return kExitUnreadable;
  }
  if (got == LineSource::Next::end) {
    complain(source.name + " ends before the line of manifest line " + std::to_string(number));
    return kExitUnreadable;
  }
  ++log.number;
  LogLine parsed;
  if (!read_expected_line(logged, matching, run.image, run.template_path, parsed)) {
    if (log.number == 1) {
      if (const std::optional<std::uint64_t> before = lines_before_run(source, run);
          before.has_value()) {
        complain(source.name + " holds " + std::to_string(*before) +
                 " lines before the first of this manifest's runs: it was written by an earlier "
                 "batch");
        return kExitUnreadable;
      }
    }
    complain(line_message(source, log.number,
                          "not the line of manifest line " + std::to_string(number)));
    return kExitUnreadable;
  }
  if (!matching) {
    evaluation.add_enrolment(number, parsed.image, parsed.template_path, parsed.ok);
    if (!parsed.ok) {
      ++generalized.failed_to_enrol;
      ++generalized.failure_to_enrol_reasons["outcome FAIL"];
    }
    return 0;
  }
  const Classified classified = evaluation.count_matching(worker, number, parsed, false);
  add_attempt(generalized, classified, true);
  if (given.rows != nullptr) {
    given.rows->add_matching(evaluation, number, parsed, classified.comparison);
  }
  return 0;
}

// 0 when every log's lines were all taken by runs, else the exit status (message written).
int all_lines_taken(const Sources& sources, std::vector<RunLog>& logs) {
  for (std::size_t s = 0; s < logs.size(); ++s) {
    std::string_view rest;
    std::uint64_t offset = 0;
    if (logs[s].lines.next(rest, offset) != LineSource::Next::end) {
      complain(line_message(sources.list[s], logs[s].number + 1,
                            "a line of no run of the manifest that ended 0"));
      return kExitUnreadable;
    }
  }
  return 0;
}

// A run line of the manifest, its number and its status (kNoStatus: not run).
struct ManifestRun {
  std::uint64_t number;
  const batch::ManifestLine& line;
  int status;
};

// Counts one run of the manifest by its status: not run, ended without a log line, or its log
// line read and attributed to it. 0, or the exit status that ends the report.
int count_manifest_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                       const ManifestRun& counted, PlannedTemplates& planned,
                       const ManifestLogs& given) {
  const batch::ManifestLine& run = counted.line;
  const bool matching = run.verb == batch::Verb::match;
  if (!matching) {
    planned[std::string(run.template_path)] = std::string(run.image);
  }
  (matching ? generalized.matchings : generalized.enrolments) += 1;
  if (counted.status < 0) {
    (matching ? generalized.matchings_not_run : generalized.enrolments_not_run) += 1;
    return 0;
  }
  if (counted.status != 0) {
    count_unlogged_run(evaluation, worker, generalized, counted.number, run, counted.status,
                       planned);
    return 0;
  }
  return count_logged_run(evaluation, worker, generalized, counted.number, run, given);
}

enum class ManifestLineKind : std::uint8_t { run, passed_over, refused };

// A manifest line: a run, an empty line or a comment (the batch ran nothing and printed no
// status), or a line of neither kind, refused with its number: the batch gave it status 1 and ran
// nothing, and a report on it would count a manifest that is not the one meant.
ManifestLineKind read_manifest_line(std::string_view line, std::uint64_t number,
                                    const std::string& manifest, batch::ManifestLine& run) {
  if (batch::parse_manifest_line(line, run)) {
    return ManifestLineKind::run;
  }
  if (batch::is_passed_over(run.kind)) {
    return ManifestLineKind::passed_over;
  }
  complain(manifest + ":" + std::to_string(number) +
           ": neither an enrolment nor a matching line (five TAB-separated fields, the verb "
           "enroll or match)");
  return ManifestLineKind::refused;
}

}  // namespace

int count_with_manifest(const std::string& manifest_path, const std::string& statuses_path,
                        const Sources& sources, Evaluation& evaluation, Generalized& generalized,
                        ScoreRowsFile* rows) {
  std::string error;
  std::vector<int> statuses;
  std::vector<std::string> fields;
  std::vector<std::size_t> source_of_field;
  if (!assign_logs(manifest_path, sources, fields, source_of_field, statuses, error) ||
      !read_statuses(statuses_path, statuses, error)) {
    complain(error);
    return kExitUnreadable;
  }
  std::vector<RunLog> logs;
  logs.reserve(sources.list.size());
  for (const Source& source : sources.list) {
    logs.push_back({LineSource(source.fd, false), 0});
  }
  const OwnedFd file(open_for_reading(manifest_path, error));
  if (file.get() < 0) {
    complain(error);
    return kExitUnreadable;
  }
  batch::ManifestReader manifest(file.get());
  Worker worker;
  PlannedTemplates planned;
  std::string_view line;
  batch::ManifestReader::Next next = manifest.next(line);
  for (std::uint64_t number = 1; next == batch::ManifestReader::Next::line;
       ++number, next = manifest.next(line)) {
    batch::ManifestLine run;
    const ManifestLineKind kind = read_manifest_line(line, number, manifest_path, run);
    if (kind == ManifestLineKind::refused) {
      return kExitUnreadable;
    }
    if (kind == ManifestLineKind::passed_over) {
      continue;
    }
    const int status = number < statuses.size() ? statuses[number] : kNoStatus;
    const ManifestLogs given{sources, logs, fields, source_of_field, rows};
    const ManifestRun counted{number, run, status};
    if (const int failed =
            count_manifest_run(evaluation, worker, generalized, counted, planned, given);
        failed != 0) {
      return failed;
    }
  }
  if (next == batch::ManifestReader::Next::read_failed) {
    complain("cannot read " + manifest_path + ": " + std::strerror(errno));
    return kExitUnreadable;
  }
  evaluation.merge(worker);
  return all_lines_taken(sources, logs);
}

}  // namespace qor4::eval
