#include "status_output.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "sys_io.h"

namespace qor4::batch {

namespace {
constexpr int kStandardOutput = 1;
constexpr std::size_t kOutputFlushBytes = std::size_t{64} << 10;
constexpr std::size_t kLongestStatus = 32;
}  // namespace

StatusOutput::StatusOutput() {
  text_.reserve(kOutputFlushBytes + kLongestStatus);
}

void StatusOutput::add(std::uint64_t line, ExitStatus status) {
  if (!held_.empty()) {
    held_.push_back({line, status});
    return;
  }
  format(line, status);
}

std::size_t StatusOutput::hold(std::uint64_t line) {
  held_.push_back({line, ExitStatus::ok});
  return held_.size() - 1;
}

void StatusOutput::settle(std::size_t slot, ExitStatus status) {
  held_.at(slot).status = status;
}

void StatusOutput::release() {
  for (const Held& held : held_) {
    format(held.line, held.status);
  }
  held_.clear();
}

bool StatusOutput::full() const {
  return text_.size() >= kOutputFlushBytes;
}

int StatusOutput::flush() {
  const int written = sys::write_all(kStandardOutput, text_.data(), text_.size());
  int error = written == 0 ? 0 : errno;
  text_.clear();
  if (error_ != 0) {
    error = error_;
    error_ = 0;
  }
  return error;
}

void StatusOutput::format(std::uint64_t line, ExitStatus status) {
  std::array<char, kLongestStatus> text{};
  const int length = std::snprintf(text.data(), text.size(), "%llu\t%d\n",
                                   static_cast<unsigned long long>(line), to_exit_code(status));
  const auto size = static_cast<std::size_t>(length);
  if (text_.size() + size > text_.capacity()) {
    const int error = flush();
    error_ = error_ != 0 ? error_ : error;
  }
  text_.append(text.data(), size);
}

}  // namespace qor4::batch
