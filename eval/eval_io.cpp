/*
 * Turns descriptor calls into whole-file reads and writes whose failures come back as one line
 * naming the path and the system's error. Reading goes from open_for_reading through an OwnedFd to
 * read_to_end. Writing goes through FileWriter, whose constructor and write only record the first
 * errno, so a failed open or write is told only by finish.
 */
#include "eval/eval_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "manifest/printable.h"
#include "shared/sys_io.h"
#include "tool_files/tool_message.h"

namespace qor4::eval {

void complain_to(int fd, std::string_view command, std::string_view message) {
  const std::string tool = command.empty() ? "qor4_eval" : "qor4_eval " + std::string(command);
  tool_files::write_message(fd, tool, batch::printable(message));
}

bool write_text(int fd, std::string_view text) {
  return sys::write_all(fd, text.data(), text.size()) == 0;
}

int open_for_reading(const std::string& path, std::string& error, const char* what) {
  const int fd = sys::open_with_flags(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + std::string(what) + path + ": " + std::strerror(errno);
  }
  return fd;
}

bool read_whole(const std::string& path, std::string& text, std::string& error, const char* what) {
  const OwnedFd fd(open_for_reading(path, error, what));
  if (fd.get() < 0) {
    return false;
  }
  if (tool_files::read_to_end(fd.get(), text) != tool_files::ReadToEnd::done) {
    error = "cannot read " + std::string(what) + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// path_ is declared before fd_ and so initialised first; the open reads path_, since `path` has
// been moved from.
FileWriter::FileWriter(std::string path)
    : path_(std::move(path)),
      fd_(sys::open_with_flags(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      failure_(fd_ < 0 ? errno : 0) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) {
    static_cast<void>(sys::close(fd_));
  }
}

void FileWriter::write(std::string_view text) {
  if (failure_ == 0 && !write_text(fd_, text)) {
    failure_ = errno;
  }
}

bool FileWriter::finish(std::string& error) {
  // The close stands before the failure_ test so that it runs even after a failed write, whose
  // errno is then kept.
  if (fd_ >= 0 && sys::close(fd_) != 0 && failure_ == 0) {
    failure_ = errno;
  }
  // Keeps the destructor from closing the same number again.
  fd_ = -1;
  if (failure_ != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(failure_);
    return false;
  }
  return true;
}

bool write_file(const std::string& path, std::string_view text, std::string& error) {
  FileWriter file(path);
  file.write(text);
  return file.finish(error);
}

}  // namespace qor4::eval
