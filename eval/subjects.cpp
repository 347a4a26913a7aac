/*
 * Derives a subject name from an image path in one of three ways, chosen once and then applied to
 * path after path. make_subject_rule does the costly work up front, compiling the expression or
 * loading the labels into a map, and subject_of then only reads the finished rule. A path without
 * a subject gives std::nullopt, not an empty name, since each way turns down empty text.
 */
#include "eval/subjects.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "eval/eval_io.h"
#include "eval/line_source.h"

namespace qor4::eval {

namespace {

struct RegexFree {
  void operator()(regex_t* compiled) const {
    // regfree releases what regcomp allocated inside the object, so it has to run before the
    // object itself is deleted.
    regfree(compiled);
    delete compiled;  // NOLINT(cppcoreguidelines-owning-memory): owned by the shared_ptr
  }
};

bool compile_regex(std::string_view text, SubjectRule& rule, std::string& error) {
  // regcomp reads up to a terminating NUL, which a view does not promise.
  const std::string pattern(text);
  auto compiled = std::make_unique<regex_t>();
  const int status = regcomp(compiled.get(), pattern.c_str(), REG_EXTENDED);
  if (status != 0) {
    std::array<char, 256> message{};
    regerror(status, compiled.get(), message.data(), message.size());
    error = "--subject " + pattern + ": " + message.data();
    return false;  // a failed regcomp leaves nothing to free
  }
  if (compiled->re_nsub == 0) {
    // Until the shared_ptr takes over, the unique_ptr would delete only the struct, so the
    // compiled contents are freed by hand here.
    regfree(compiled.get());
    error = "--subject " + pattern + ": no group ( ) to take the subject from";
    return false;
  }
  // The kind is set after the expression is in place, so a failed compile leaves the rule as it
  // was passed in.
  rule.regex = std::shared_ptr<const regex_t>(compiled.release(), RegexFree{});
  rule.kind = SubjectRule::Kind::regex;
  return true;
}

bool parse_labels(const std::string& path, std::string_view content, SubjectRule& rule,
                  std::string& error) {
  std::size_t number = 0;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line without LF takes all the remaining text and empties content, which ends the
    // loop. A final LF adds no extra line, but a blank line anywhere is malformed because it has
    // no TAB.
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::size_t tab = line.find('\t');
    const auto malformed = [&](const char* why) {
      error = "labels file " + path + " line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (tab == std::string_view::npos) {
      return malformed("not PATH<TAB>SUBJECT (no TAB)");
    }
    if (line.find('\t', tab + 1) != std::string_view::npos) {
      return malformed("not PATH<TAB>SUBJECT (more than one TAB)");
    }
    const std::string_view image = line.substr(0, tab);
    const std::string_view subject = line.substr(tab + 1);
    if (image.empty() || subject.empty()) {
      return malformed("empty path or subject");
    }
    // try_emplace leaves an existing entry untouched, so a repeated identical line passes and only
    // a different subject for the same path fails.
    const auto [at, added] = rule.labels.try_emplace(std::string(image), subject);
    if (!added && at->second != subject) {
      return malformed("path already given another subject");
    }
  }
  rule.kind = SubjectRule::Kind::labels;
  return true;
}

std::optional<std::string> last_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view folder = path.substr(0, slash);
  while (folder.ends_with('/')) {
    folder.remove_suffix(1);  // data//alice//3.tif is in alice
  }
  const std::size_t start = folder.rfind('/');
  const std::string_view name = start == std::string_view::npos ? folder : folder.substr(start + 1);
  // This applies deeper in a path too: data/../3.tif has no subject, and the search does not go on
  // to data.
  if (name.empty() || name == "." || name == "..") {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> regex_group(const regex_t& compiled, std::string_view path) {
  // Slot 0 receives the whole match and slot 1 the first group; any further groups are ignored.
  std::array<regmatch_t, 2> match{};
#ifdef REG_STARTEND
  // The range is given, so the view needs no terminating NUL.
  match[0].rm_so = 0;
  match[0].rm_eo = static_cast<regoff_t>(path.size());
  const int status = regexec(&compiled, path.data(), match.size(), match.data(), REG_STARTEND);
#else
  // The copy supplies the terminating NUL, and since its bytes equal those of path, the offsets
  // found in it also fit path.
  const std::string text(path);
  const int status = regexec(&compiled, text.c_str(), match.size(), match.data(), 0);
#endif
  // A group that took no part has offset -1: a|(b) matches the path a, yet gives no subject.
  if (status != 0 || match[1].rm_so < 0 || match[1].rm_eo <= match[1].rm_so) {
    return std::nullopt;
  }
  return std::string(path.substr(static_cast<std::size_t>(match[1].rm_so),
                                 static_cast<std::size_t>(match[1].rm_eo - match[1].rm_so)));
}

}  // namespace

bool make_subject_rule(std::string_view regex, std::string_view labels_file, SubjectRule& rule,
                       std::string& error) {
  rule = SubjectRule{};
  if (!regex.empty() && !labels_file.empty()) {
    error = "--subject and --labels exclude each other";
    return false;
  }
  if (!regex.empty()) {
    return compile_regex(regex, rule, error);
  }
  if (!labels_file.empty()) {
    const std::string path(labels_file);
    std::string content;
    if (!read_whole(path, content, error, "labels file ")) {
      return false;
    }
    if (!parse_labels(path, content, rule, error)) {
      // Labels are stored while the lines are read, so a bad later line would otherwise leave the
      // earlier ones in the rule.
      rule = SubjectRule{};
      return false;
    }
  }
  return true;
}

std::optional<std::string> subject_of(const SubjectRule& rule, std::string_view path) {
  switch (rule.kind) {
    case SubjectRule::Kind::folder:
      return last_folder(path);
    case SubjectRule::Kind::regex:
      return rule.regex ? regex_group(*rule.regex, path) : std::nullopt;
    case SubjectRule::Kind::labels: {
      // Paths are compared byte by byte: a label for a.tif does not apply to ./a.tif.
      const auto found = rule.labels.find(path);
      if (found == rule.labels.end()) {
        return std::nullopt;
      }
      return found->second;
    }
  }
  return std::nullopt;
}

}  // namespace qor4::eval
