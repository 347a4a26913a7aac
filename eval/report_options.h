// qor4_eval report's command line: the options, the logs, and the outputs kept apart from the
// files read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eval/intervals.h"

namespace qor4::eval {

struct ReportOptions {
  std::string subject_regex;
  std::string labels;
  std::string manifest;
  std::string statuses;
  std::string det;
  std::string json;
  std::string html;
  std::string label;
  std::string scores;           // --scores: one TSV row per matching line read
  unsigned threads = 0;         // 0: one per core
  Confidence confidence;        // of every interval
  std::uint64_t bootstrap = 0;  // replicates of the subject bootstrap; 0: none
  std::uint64_t seed = 0;
  std::string subjects;  // the per-subject table
  int at_fmr = 3;        // its operating point: the FNMR-at-FMR point of 10^-at_fmr
  std::vector<std::string> logs;
};

// Reads the words after "report". True when the report runs; else false with `exit_status` the
// status it ends with (a message written; 0 after --help, which prints the usage). An output
// that is one of the files read, or two outputs that are one file, are refused here, before
// anything is read or written.
bool read_report_options(std::span<const char* const> arguments, ReportOptions& options,
                         int& exit_status);

}  // namespace qor4::eval
