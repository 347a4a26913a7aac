/*
 * Escapes text byte by byte: 0x1b becomes \x1b, while bytes from 0x80 up pass unchanged, so UTF-8
 * names stay readable.
 */
#include "manifest/printable.h"

namespace qor4::batch {

std::string printable(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7f;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\\') {
      // Doubled, so that an escape can be told from a backslash in the path.
      out += "\\\\";
    } else if (byte < kFirstPrintable || byte == kDelete) {
      out += "\\x";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xfU];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qor4::batch
