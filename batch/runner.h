// The batch runner: runs every line of a manifest as enroll_qor4 or match_qor4 would, in manifest
// order, through the programs' own steps, with the images measured ahead on worker threads.
#pragma once

#include <string>
#include <vector>

namespace qor4::batch {

struct BatchOptions {
  unsigned jobs = 1;
  std::string manifest;  // "-": standard input
  std::string journal;   // empty: no journal
  bool resume = false;
  std::vector<std::string> tables;
};

struct MeasureOptions {
  unsigned jobs = 1;
  unsigned shard = 0;
  unsigned shards = 1;
  std::string output;
  std::string manifest;
};

// The batch's exit status: 0 when every line was run, 2 when the manifest, a journal or a table
// cannot be used or standard output cannot be written (with a message on standard error). A
// SIGTERM, SIGINT or SIGHUP ends the batch between two lines, by that signal.
int run_batch(const BatchOptions& options);

// `qor4_batch measure`: 0 when the table was written, 2 when the manifest cannot be read or the
// table cannot be written.
int run_measure(const MeasureOptions& options);

}  // namespace qor4::batch
