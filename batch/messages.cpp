#include "messages.h"

#include <cstring>

#include "sys_io.h"

namespace qor4::batch {

void complain(const std::string& message) {
  const std::string text = "qor4_batch: " + message + "\n";
  static_cast<void>(sys::write_all(kStandardError, text.data(), text.size()));
}

std::string failed(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace qor4::batch
