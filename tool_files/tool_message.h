// The one form of the tools' messages on standard error (qor4_batch, qor4_eval, qor4_inspect):
// "TOOL: MESSAGE" on a line of its own, TOOL the program's name, or its name and command
// ("qor4_eval report").
#pragma once

#include <string>
#include <string_view>

namespace qor4::tool_files {

std::string message_line(std::string_view tool, std::string_view message);

// Writes message_line(tool, message) whole to `fd` in one write through sys_io; a failed write
// is not told, as there is nowhere left to tell it.
void write_message(int fd, std::string_view tool, std::string_view message);

}  // namespace qor4::tool_files
