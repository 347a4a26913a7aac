/*
 * Turns verdicts into status lines gathered in one text buffer, and writes that buffer in blocks
 * to standard output, then the status file, then the explain file. A verdict is formatted at once
 * unless an earlier one is held; from then on verdicts queue until release() formats them in
 * arrival order. A held slot has to be settled before release(), since its status is read there.
 */
#include "batch/status_output.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "batch/messages.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {
constexpr std::size_t kOutputFlushBytes = std::size_t{64} << 10;
// At most 20 digits, a TAB, one status digit and an LF make 23 bytes, so one is spare.
constexpr std::size_t kLongestStatus = 24;  // the digits of a 64-bit line number, TAB, status, LF

// "<line>\t<status>\n" without printf: the digits of `line`, then the one digit of the status.
void append_status_line(std::string& text, std::uint64_t line, ExitStatus status) {
  // Written backwards from the end of one buffer, then appended at once.
  std::array<char, kLongestStatus> bytes{};
  std::size_t first = bytes.size();
  bytes.at(--first) = '\n';
  bytes.at(--first) = static_cast<char>('0' + to_exit_code(status));
  bytes.at(--first) = '\t';
  do {
    bytes.at(--first) = static_cast<char>('0' + line % 10);
    line /= 10;
  } while (line != 0);
  text.append(bytes.data() + first, bytes.size() - first);
}

int write_text(int fd, const std::string& text) {
  if (fd < 0 || text.empty()) {
    return 0;
  }
  return sys::write_all(fd, text.data(), text.size()) == 0 ? 0 : errno;
}

}  // namespace

StatusOutput::StatusOutput(RunReport& report, StatusFiles files) : report_(report), files_(files) {
  text_.reserve(kOutputFlushBytes + kLongestStatus);
}

void StatusOutput::add(const Verdict& verdict) {
  if (!held_.empty()) {
    held_.push_back(verdict);
    return;
  }
  format(verdict);
}

std::size_t StatusOutput::hold(std::uint64_t line) {
  Verdict held;
  held.line = line;
  held.run = running_;
  held_.push_back(held);
  // An index stays valid when later additions move the vector's elements; release() ends its use.
  return held_.size() - 1;
}

void StatusOutput::settle(std::size_t slot, ExitStatus status, int error) {
  Verdict& held = held_.at(slot);
  held.result.status = status;
  if (status != ExitStatus::ok) {
    held.result.failed_role = FileRole::log;
    held.result.saved_errno = error;
  }
}

void StatusOutput::release() {
  for (const Verdict& held : held_) {
    format(held);
  }
  held_.clear();
}

bool StatusOutput::full() const {
  return text_.size() >= kOutputFlushBytes;
}

int StatusOutput::flush() {
  int error = write_text(files_.standard_output, text_);
  failed_target_ = Target::standard_output;
  // Each target is written only if the one before it succeeded, so failed_target_ stays on the
  // first that failed.
  if (error == 0) {
    error = write_text(files_.status_file, text_);
    failed_target_ = Target::status_file;
  }
  if (error == 0) {
    error = write_text(files_.explain_file, report_.take_explained());
    failed_target_ = Target::explain_file;
  }
  // Dropped even after a failure: part of the block may already be written, and a retry would
  // repeat it.
  text_.clear();
  if (error_ != 0) {
    error = error_;
    error_ = 0;
  }
  return error;
}

namespace {

// -1 for no file; false (errno set) when it cannot be looked at.
bool size_of(int fd, std::int64_t& size) {
  size = -1;
  if (fd < 0) {
    return true;
  }
  struct stat file {};
  if (sys::file_status(fd, file) != 0) {
    return false;
  }
  size = file.st_size;
  return true;
}

}  // namespace

bool cut_regular_file(int fd, std::int64_t size) {
  if (fd < 0) {
    return true;
  }
  struct stat file {};
  if (sys::file_status(fd, file) != 0) {
    return false;
  }
  if (!S_ISREG(file.st_mode)) {
    return true;  // a pipe or a terminal has nothing to cut
  }
  if (sys::truncate_to(fd, static_cast<off_t>(size)) != 0 || sys::file_status(fd, file) != 0) {
    return false;
  }
  if (file.st_size != size) {
    // No call failed here, so errno needs a value of its own.
    errno = EIO;
    return false;
  }
  return true;
}

bool StatusOutput::file_sizes(std::int64_t& status_file, std::int64_t& explain_file) const {
  return size_of(files_.status_file, status_file) && size_of(files_.explain_file, explain_file);
}

bool StatusOutput::cut_back_files(std::int64_t status_file, std::int64_t explain_file) {
  failed_target_ = Target::status_file;
  if (!cut_regular_file(files_.status_file, status_file)) {
    return false;
  }
  failed_target_ = Target::explain_file;
  return cut_regular_file(files_.explain_file, explain_file);
}

void StatusOutput::format(const Verdict& verdict) {
  // Checked before appending, so the text never has to grow. flush() hands back and clears any
  // earlier error, so storing its result keeps the first failure for the next caller.
  if (text_.size() + kLongestStatus > text_.capacity()) {
    const int error = flush();
    error_ = error_ != 0 ? error_ : error;
  }
  append_status_line(text_, verdict.line, verdict.result.status);
  report_.count(verdict);
}

}  // namespace qor4::batch
