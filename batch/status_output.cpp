#include "status_output.h"

#include <array>
#include <cerrno>
#include <charconv>

#include "sys_io.h"

namespace qor4::batch {

namespace {
constexpr int kStandardOutput = 1;
constexpr std::size_t kOutputFlushBytes = std::size_t{64} << 10;
}  // namespace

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
  const int error = written == 0 ? 0 : errno;
  text_.clear();
  return error;
}

void StatusOutput::format(std::uint64_t line, ExitStatus status) {
  // "<line>\t<status>\n": to_chars writes the digits printf's %llu and %d would.
  std::array<char, 20> digits{};
  const auto append = [this, &digits](auto number) {
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    text_.append(digits.data(), written.ptr);
  };
  append(line);
  text_ += '\t';
  append(to_exit_code(status));
  text_ += '\n';
}

}  // namespace qor4::batch
