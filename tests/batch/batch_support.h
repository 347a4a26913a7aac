// What the batch tests share: scratch scenes of files in every role, random manifests, the same
// manifest run as one process per line, and a comparison of whole folder trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qor4::test {

// The built qor4_batch.
std::string batch_program();

// Creates the folder `dir` (and its parents) where it is missing and fills it with the same files
// every time: images good and bad (one a TIFF whose rows arrive
// only as its own log grows), templates, configurations, logs, a folder, links of every kind.
void build_scene(const std::filesystem::path& dir);

// Every path a line of a random manifest may use, per role; some are in several roles.
struct PathPool {
  std::vector<std::string> images;
  std::vector<std::string> templates;
  std::vector<std::string> configs;
  std::vector<std::string> logs;
};
PathPool scene_paths();

// A random manifest of `lines` lines over `pool`, with a few malformed, blank and commented-out
// lines among them.
std::string random_manifest(std::mt19937& random, const PathPool& pool, int lines);

// The manifest's lines run one after another as separate processes in `dir`: "LINE\tSTATUS\n"
// for each run line, as qor4_batch prints them (a blank line or a comment gets none, and the
// numbers count it); each process runs under `limits`.
std::string run_as_processes(const std::filesystem::path& dir, const std::string& manifest,
                             const std::vector<Limit>& limits = {});

// Runs qor4_batch with `arguments` in `dir` (standard output to /dev/null) and returns its peak
// resident memory in KiB, or -1 when it did not end with status 0.
long batch_peak_memory_kib(const std::filesystem::path& dir,
                           const std::vector<std::string>& arguments);

// Every entry under `dir` (type, bytes, link target), one line per entry, for comparing trees.
std::string describe_tree(const std::filesystem::path& dir);

// Where the output of `qor4_batch check` (LINE<TAB>STATUS<TAB>REASON, STATUS a number or ?)
// disagrees with the statuses a run printed: a line given a status the run did not end with, a
// line left out that did not end 0, a line the run has not; empty when they agree. `unknown`
// counts the lines given ?, which may end with any status.
std::string check_disagreements(const std::string& check_output, const std::string& statuses,
                                int& unknown);

// The batch's exit status for these printed statuses: 0 when every line ended 0, else 5.
int expected_batch_exit(const std::string& statuses);

}  // namespace qor4::test
