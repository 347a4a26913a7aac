// Which subject an image belongs to: by its last folder, by a regular expression, or by a labels
// file. The subject decides which comparisons are mated.
#pragma once

#include <regex.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qor4::eval {

// Hashes strings and views alike, so that a view is looked up without a copy.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

struct SubjectRule {
  enum class Kind : std::uint8_t { folder, regex, labels };
  Kind kind = Kind::folder;
  // The compiled expression, freed with the last copy of the rule; regexec only reads it.
  std::shared_ptr<const regex_t> regex;
  // PATH -> SUBJECT from the labels file.
  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>> labels;
};

// Builds the rule from the options (at most one of them non-empty; both empty is the folder
// rule). False with `error` set when the regex does not compile (or has no group), or the labels
// file cannot be read or holds a malformed line (with its line number). A labels line is
// PATH<TAB>SUBJECT, both non-empty, one TAB, ended by LF (or CR LF); a path given twice with
// different subjects is malformed.
bool make_subject_rule(std::string_view regex, std::string_view labels_file, SubjectRule& rule,
                       std::string& error);

// The subject of an image path as written, or std::nullopt when it has none. The folder rule
// takes the last folder (data/alice/3.tif is alice; none for 3.tif, ./3.tif, ../3.tif, /3.tif);
// the regex rule the first group of the first match (none without a match or when the group is
// empty or did not take part); the labels rule the path's label (none when it is not listed).
std::optional<std::string> subject_of(const SubjectRule& rule, std::string_view path);

}  // namespace qor4::eval
