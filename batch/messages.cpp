#include "batch/messages.h"

#include <cstring>

#include "tool_files/tool_message.h"

namespace qor4::batch {

void complain(const std::string& message) {
  tool_files::write_message(kStandardError, "qor4_batch", message);
}

std::string failed(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace qor4::batch
