// The outputs of two runs compared without what records the run itself: a report's run record
// (its command line and date) and a manifest's first line (plan's command line).
#pragma once

#include <string>

namespace qor4::eval {

// `text` (a report's JSON or page, or a manifest) without its run record: the JSON's "run" key,
// the page's "What was evaluated" block, the manifest's first line.
inline std::string without_run_record(std::string text) {
  if (text.starts_with("# qor4_eval plan")) {
    text.erase(0, text.find('\n') + 1);
  }
  const std::size_t key = text.find(",\n  \"run\": {");
  if (key != std::string::npos) {
    text.erase(key, text.rfind("\n}") - key);
  }
  const std::size_t block = text.find("<h2>What was evaluated</h2>");
  if (block != std::string::npos) {
    text.erase(block, text.find("<details>", block) - block);
  }
  return text;
}

}  // namespace qor4::eval
