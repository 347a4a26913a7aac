// Words written as a POSIX shell reads them back, and read back by the same rule: a word of only
// A-Za-z0-9_./=+:,@%- as it is, any other in single quotes with each ' written '\''. A word
// holding a control byte (below 0x20, or 0x7f) is not written: a line cannot hold it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor4::eval {

// The words joined by one space, each quoted as above; false with `error` naming the first word
// that holds a control byte (as it is: the caller escapes it for a message).
bool shell_line(std::span<const std::string> words, std::string& line, std::string& error);

// The words of a line written by shell_line (or by hand in the same quoting: bare characters,
// '...' and \'); false when it holds anything else, an unclosed quote or two spaces in a row.
bool shell_words(std::string_view line, std::vector<std::string>& words);

}  // namespace qor4::eval
