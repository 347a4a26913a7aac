// A report's counting with the manifest: each run of the manifest counted by its status (not
// run, ended without its log line, or its log line read and attributed to it), so that each
// line's paths are known exactly and the attempts that gave no score are counted too (the
// generalized rates).
#pragma once

#include <string>

#include "eval/evaluation.h"
#include "eval/log_sources.h"
#include "eval/report_summary.h"
#include "eval/score_rows.h"

namespace qor4::eval {

// Each log's lines are the lines of the manifest's runs that ended 0 and append to it, in
// manifest order. 0, or the exit status that ends the report (a message written). With `rows`,
// every matching line read is also added to it.
int count_with_manifest(const std::string& manifest_path, const std::string& statuses_path,
                        const Sources& sources, Evaluation& evaluation, Generalized& generalized,
                        ScoreRowsFile* rows = nullptr);

}  // namespace qor4::eval
