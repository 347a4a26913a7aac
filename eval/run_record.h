// What a report evaluated, so that its page and JSON can be sent: the programs' version, the
// command line, the date (UTC), every input file with its size and SHA-256, the subject rule
// and the options that change the figures.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace qor4::eval {

struct RunInput {
  std::string path;
  bool regular = false;  // a regular file: size and sha256 are known (not for a pipe)
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct RunRecord {
  std::string version;
  std::vector<std::string> command;  // the argument vector, the program's name first
  std::string date;                  // ISO 8601 in UTC: 2027-01-04T10:58:50Z
  std::vector<RunInput> inputs;
  std::string subject_rule;  // "--subject RE", "--labels FILE" or the default rule's words
  std::vector<std::pair<std::string, std::string>> options;  // e.g. {"--seed", "7"}, as given
};

// Reads the file at `path` whole for its size and SHA-256; a file that is not regular is named
// only. False with `error` when it cannot be opened or read.
bool describe_input(const std::string& path, RunInput& input, std::string& error);

// `when` as ISO 8601 in UTC, to the second.
std::string utc_date(std::time_t when);

// The record as a JSON object: {"version", "command": [argv...], "date", "inputs": [{"path",
// "size", "sha256"}] (size and sha256 null for a stream), "subject_rule", then each option given
// by its name without the dashes}.
std::string run_json(const RunRecord& record);

}  // namespace qor4::eval
