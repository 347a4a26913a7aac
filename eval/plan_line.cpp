/*
 * Writes plan's command line as a comment line and reads it back through the same option parser,
 * so the two directions share one notation.
 */
#include "eval/plan_line.h"

#include <vector>

#include "eval/plan_options.h"
#include "eval/shell_words.h"

namespace qor4::eval {

bool plan_first_line(std::span<const char* const> arguments, std::string& line,
                     std::string& error) {
  std::vector<std::string> command = {"qor4_eval", "plan"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string command_line;
  if (!shell_line(command, command_line, error)) {
    return false;
  }
  line.assign(kPlanLinePrefix);
  // The quoted line's own "qor4_eval plan" is cut and the prefix put in its place, which relies on
  // those two words needing no quotes.
  line.append(command_line.substr(kPlanWords.size()));
  line.push_back('\n');
  return true;
}

bool planned_subject_rule(std::string_view first_line, PlannedRule& planned, std::string& error) {
  planned = PlannedRule{};
  if (!first_line.starts_with(kPlanLinePrefix)) {
    return true;
  }
  std::vector<std::string> words;
  // Dropping "# " leaves the command. The second word is tested because the prefix alone also
  // matches "# qor4_eval planner".
  if (!shell_words(first_line.substr(2), words) || words.size() < 2 || words[1] != "plan") {
    error = "its first line is not a command line as plan writes it";
    return false;
  }
  // These pointers refer into `words`, which must stay unchanged while the options are parsed.
  std::vector<const char*> arguments;
  for (std::size_t i = 2; i < words.size(); ++i) {
    arguments.push_back(words[i].c_str());
  }
  PlanOptions options;
  if (!parse_plan_options(arguments, options, error)) {
    error = "its first line is not a command line of plan: " + error;
    return false;
  }
  planned.found = true;
  planned.subject = options.subject;
  planned.labels = options.labels;
  return true;
}

}  // namespace qor4::eval
