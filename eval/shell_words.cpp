/*
 * Writes words as a single line that a POSIX shell would split back into the same words, and
 * splits such a line again without running a shell. Both directions use one set of bare
 * characters, so whatever is written unquoted is also accepted unquoted. Each stops at the first
 * problem and returns false, leaving its output partly filled.
 */
#include "eval/shell_words.h"

#include <algorithm>

namespace qor4::eval {

namespace {

bool bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_./=+:,@%-").find(c) != std::string_view::npos;
}

bool control(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a value below
  // 0x20 without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

bool shell_line(std::span<const std::string> words, std::string& line, std::string& error) {
  line.clear();
  for (const std::string& word : words) {
    if (std::any_of(word.begin(), word.end(), control)) {
      error = "the argument \"" + word +
              "\" holds a control byte, which the manifest's first line cannot hold";
      return false;
    }
    if (&word != words.data()) {
      line.push_back(' ');
    }
    // all_of is true for an empty word, so that case is tested apart and written as '', which
    // reads back as an empty word.
    if (!word.empty() && std::all_of(word.begin(), word.end(), bare)) {
      line += word;
      continue;
    }
    line.push_back('\'');
    for (const char c : word) {
      if (c == '\'') {
        // Closes the quote, adds an escaped one and opens again: it's becomes 'it'\''s'.
        line += "'\\''";
      } else {
        line.push_back(c);
      }
    }
    line.push_back('\'');
  }
  return true;
}

bool shell_words(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!in_word) {
        return false;  // two spaces, or one at the start
      }
      words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // An opening quote also starts a word, so '' counts as one although it adds no characters.
    in_word = true;
    if (bare(c)) {
      word.push_back(c);
    } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
      word.push_back('\'');
      ++i;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        return false;
      }
      word.append(line.substr(i + 1, close - i - 1));
      // The loop's increment then steps past the closing quote, and the same word goes on until a
      // space.
      i = close;
    } else {
      return false;
    }
  }
  if (in_word) {
    words.push_back(std::move(word));
  } else if (!line.empty()) {
    return false;  // a space at the end
  }
  return true;
}

}  // namespace qor4::eval
