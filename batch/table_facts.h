// Tables given with --table: measurements made ahead (`qor4_batch measure`) for this manifest,
// loaded into the batch's file facts, where a row stands for a line's measurement only once the
// line finds the file with the row's stamp.
#pragma once

#include <string>
#include <vector>

#include "batch/file_facts.h"

namespace qor4::batch {

// Loads every table into `facts`, or refuses them all with a message: false when one cannot be
// read, is damaged, or was measured for another manifest than the one open as `manifest_fd`
// (read to its end and back to its start; `manifest_path` names it, "-" for standard input).
bool load_tables(const std::vector<std::string>& tables, const std::string& manifest_path,
                 int manifest_fd, FileFacts& facts);

}  // namespace qor4::batch
