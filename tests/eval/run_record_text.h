// The outputs of two reports compared without their run records, which hold the command line
// and the date of each run.
#pragma once

#include <string>

namespace qor4::eval {

// `text` (a report's JSON or page) without its run record: the JSON's "run" key and the page's
// "What was evaluated" block.
inline std::string without_run_record(std::string text) {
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
