// `qor4_batch measure`: the images of a manifest (or of one shard of them) measured into a table
// that a later run takes with --table.
#pragma once

#include <string>

namespace qor4::batch {

struct MeasureOptions {
  unsigned jobs = 1;
  unsigned shard = 0;
  unsigned shards = 1;
  std::string output;
  std::string manifest;
};

// 0 when the table was written, 2 when the manifest cannot be read or the table cannot be
// written.
int run_measure(const MeasureOptions& options);

}  // namespace qor4::batch
