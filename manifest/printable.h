// The one rule for writing bytes of a manifest's field (a path) on one line of text: the batch's
// --explain and messages, qor4_eval's messages and pages.
#pragma once

#include <string>
#include <string_view>

namespace qor4::batch {

// `text` with every byte below 0x20 (and 0x7f) written as an escape, so that it stays on one
// line of a TAB-separated file: a CR as \r, others as \xHH, and a backslash as \\.
std::string printable(std::string_view text);

}  // namespace qor4::batch
