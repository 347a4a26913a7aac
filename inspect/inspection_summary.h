// The whole report of a run: every file's line or JSON object, then the summary of verdicts.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/inspection_report.h"
#include "inspect/options.h"

namespace qor4::inspect {

struct Counts {
  std::map<std::string, std::size_t> verdicts{
      {"as-meant", 0}, {"misread", 0}, {"refused", 0}, {"unreadable", 0}};
  std::size_t fixed = 0;
};

Counts count(const std::vector<FileReport>& reports);

// One JSON document, or one line of text per file and the summary lines.
void print_json(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out);
void print_text(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out);

}  // namespace qor4::inspect
