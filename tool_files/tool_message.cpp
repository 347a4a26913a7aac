#include "tool_files/tool_message.h"

#include "shared/sys_io.h"

namespace qor4::tool_files {

std::string message_line(std::string_view tool, std::string_view message) {
  std::string line;
  line.reserve(tool.size() + message.size() + 3);
  line.append(tool).append(": ").append(message).append("\n");
  return line;
}

void write_message(int fd, std::string_view tool, std::string_view message) {
  const std::string line = message_line(tool, message);
  static_cast<void>(sys::write_all(fd, line.data(), line.size()));
}

}  // namespace qor4::tool_files
