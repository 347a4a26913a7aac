// The batch's steps for one line: the programs' own step order (run_enrolment, run_matching)
// over steps that remember what earlier lines learnt about the files (file_facts.h), take the
// images measured and the templates written ahead (prefetch.h), append through the log
// appender and, with a journal, record the line before its first effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/file_facts.h"
#include "batch/journal.h"
#include "batch/known_matchings.h"
#include "batch/line_result.h"
#include "batch/log_appender.h"
#include "batch/own_files.h"
#include "batch/policy.h"
#include "batch/prefetch.h"
#include "batch/status_output.h"
#include "manifest/manifest.h"

namespace qor4::batch {

// Where a line is in the manifest: its number (from 1), where it starts, and with a journal the
// hash of the manifest's bytes through it.
struct ManifestPlace {
  std::uint64_t number = 0;
  std::uint64_t offset = 0;
  std::uint64_t hash = 0;
  std::size_t in_chunk = SIZE_MAX;  // its index in the lines measured ahead with it
};

// Puts into a journal's record what the output holds before its line (the statuses printed, once
// flushed): the counts, the first failures and the sizes of the status and explain files. False
// (errno set) when a size cannot be learnt.
bool note_output(const StatusOutput& output, JournalRecord& record);

// How the descriptors free below RLIMIT_NOFILE are shared out (share_descriptors in
// line_runner.h).
struct DescriptorShare {
  unsigned jobs = 1;  // the measuring threads and the caller's own
  std::size_t logs = 0;
};

// What the steps of every line work on (line_runner.cpp): what earlier lines learnt, the round
// measuring ahead, the log appender, the output, the journal and the batch's own files; one for
// the whole batch.
struct LineState {
  LineState(const Policy& policy, const DescriptorShare& share, Journal& journal_file,
            StatusOutput& status_output, const OwnFiles& own)
      : ahead(policy, share.jobs, facts),
        records_lines(policy.records_lines),
        journal(journal_file),
        output(status_output),
        own_files(own),
        appender(facts, status_output, policy.gathers_log_lines(), share.logs) {}

  FileFacts facts;
  // The configuration and the image of a line before, found again without a lookup: a
  // configuration in facts.configurations, an element of facts.images (its elements stay where
  // they are; none is erased).
  std::optional<std::string> known_configuration;
  PathMap<FileFacts::Image>::value_type* last_image = nullptr;
  Prefetch ahead;
  bool records_lines;
  Journal& journal;  // open when records_lines
  StatusOutput& output;
  OwnFiles own_files;
  LogAppender appender;
};

// The known matching `line` (its log line made ahead as `bytes`), found at `place`, taken as its
// steps would end: true, with `result`, when the facts it was made from still hold and its log is
// the kept, gathered log the last line appended to (`same_log`: known to be, the line before
// being a known matching taken, with that log); false, with nothing done, when the line must run
// its steps. Only for a batch without a journal and without a status or explain file.
bool take_known_matching(LineState& state, const RunLine& line, const ManifestPlace& place,
                         const KnownMatching& known, bool same_log, std::string_view bytes,
                         LineResult& result);

// Runs the well-formed `line`, found at `place`, through its program's step order over the steps
// on `state`; `replayed`: the measurement a journal kept for a line run again after a kill.
LineResult run_steps(LineState& state, const RunLine& line, const ManifestPlace& place,
                     const Measurement* replayed);

}  // namespace qor4::batch
