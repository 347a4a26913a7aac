/*
 * Records what a report was made from: one function reads an input file into its size and digest,
 * one formats a moment, and one joins a finished record into a single line of JSON. They share
 * only the record types and keep no state between calls. The JSON writer opens no file, so each
 * input has to be described before it runs.
 */
#include "eval/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "eval/sha256.h"
#include "json_text/json_text.h"
#include "shared/sys_io.h"

namespace qor4::eval {

bool describe_input(const std::string& path, RunInput& input, std::string& error) {
  input = RunInput{};
  input.path = path;
  // A pipe or a device is named only: opening a FIFO whose writer is gone would wait for another.
  struct stat named {};
  // When this status call fails, control falls through to the open, whose errno then gives the
  // reported reason.
  if (sys::path_status(path.c_str(), named) == 0 && !S_ISREG(named.st_mode)) {
    return true;
  }
  const int fd = sys::open_for_reading(path.c_str());
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // Checked again on the descriptor, since the path may have come to name something else between
  // the first look and the open. The input is then named only, and that counts as success.
  if (sys::file_status(fd, status) != 0 || !S_ISREG(status.st_mode)) {
    sys::close(fd);
    return true;
  }
  Sha256 hash;
  std::array<char, 1 << 16> block{};
  for (;;) {
    // The size is summed from the bytes read, so size and digest describe the same bytes even when
    // the file grows meanwhile.
    const ssize_t got = sys::read(fd, block.data(), block.size());
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      sys::close(fd);
      return false;
    }
    if (got == 0) {
      break;
    }
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    input.size += static_cast<std::uint64_t>(got);
  }
  sys::close(fd);
  // Set only after the last read: an input that failed halfway keeps regular false, whatever its
  // size says.
  input.regular = true;
  input.sha256 = hash.finish();
  return true;
}

std::string run_json(const RunRecord& record) {
  using json_text::quoted;
  std::string out = "{\"version\": " + quoted(record.version) + ", \"command\": [";
  for (std::size_t i = 0; i < record.command.size(); ++i) {
    out += (i > 0 ? ", " : "") + quoted(record.command[i]);
  }
  out += "], \"date\": " + quoted(record.date) + ", \"inputs\": [";
  for (std::size_t i = 0; i < record.inputs.size(); ++i) {
    const RunInput& input = record.inputs[i];
    out += (i > 0 ? ", " : "") + std::string("{\"path\": ") + quoted(input.path) +
           ", \"size\": " + (input.regular ? std::to_string(input.size) : "null") +
           ", \"sha256\": " + (input.regular ? quoted(input.sha256) : "null") + "}";
  }
  out += "], \"subject_rule\": " + quoted(record.subject_rule);
  for (const auto& [option, value] : record.options) {
    // "--seed" has its first other character at 2 and becomes the key "seed"; a name made of
    // dashes alone is kept whole.
    const std::size_t dashes = option.find_first_not_of('-');
    out += ", " + quoted(option.substr(dashes == std::string::npos ? 0 : dashes)) + ": " +
           quoted(value);
  }
  return out + "}";
}

std::string utc_date(std::time_t when) {
  std::tm parts{};
  std::array<char, 32> text{};
  // A moment whose year does not fit std::tm gives an empty string.
  if (gmtime_r(&when, &parts) == nullptr) {
    return "";
  }
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return {text.data(), length};
}

}  // namespace qor4::eval
