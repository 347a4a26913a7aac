// `qor4_batch run`: every line of a manifest run as enroll_qor4 or match_qor4 would, in manifest
// order, with the images measured ahead on worker threads, each line's status on standard output,
// and with --journal a record that lets --resume continue after a kill.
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
  std::string status_file;  // empty: none; every run line's final LINE<TAB>STATUS, once
  std::string explain;      // empty: none; LINE<TAB>STATUS<TAB>REASON for every line not 0
  bool progress = false;    // the progress line also when standard error is not a terminal
};

// The batch's exit status: 0 when every run line ended 0; 5 when every line was run and some did
// not end 0 (a summary on standard error says which); 2 when the manifest, a journal or a table
// cannot be used, standard output (or the status or explain file) cannot be written or memory ran
// out, with a message on standard error. A SIGTERM, SIGINT or SIGHUP ends the batch between two
// lines, or while it waits for manifest input, by that signal.
int run_batch(const BatchOptions& options);

}  // namespace qor4::batch
