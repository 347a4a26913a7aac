// The three ways of naming an image's subject, and the refusals of a bad regex or labels file.
#include "eval/subjects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/files.h"

namespace qor4::eval {
namespace {

using test::TempDir;
using test::write_text;

struct SubjectCase {
  const char* regex = "";  // "" for the folder rule
  const char* path = "";
  std::optional<std::string> subject;
};

const SubjectCase kSubjectCases[] = {
    {"", "data/alice/3.tif", "alice"},
    {"", "alice/3.tif", "alice"},
    {"", "/srv/data/bob/1.tif", "bob"},
    {"", "data//alice//3.tif", "alice"},
    {"", "data/al ice/3.tif", "al ice"},
    {"", "3.tif", std::nullopt},
    {"", "./3.tif", std::nullopt},
    {"", "../3.tif", std::nullopt},
    {"", "data/./3.tif", std::nullopt},
    {"", "data/alice/../3.tif", std::nullopt},
    {"", "/3.tif", std::nullopt},
    {"", "", std::nullopt},
    // Searched in the path as written, the first group taken.
    {"([a-z]+)_[0-9]+\\.tif$", "data/alice_3.tif", "alice"},
    {"^([^/]+)/", "s01/a/b.tif", "s01"},
    {"(s[0-9]+)-(x)", "d/s07-x.tif", "s07"},
    {"([a-z]+)_[0-9]+\\.tif$", "data/alice.tif", std::nullopt},
    {"(x)?y", "y.tif", std::nullopt},       // the group took no part
    {"(a*)b", "b.tif", std::nullopt},       // an empty group names no subject
    {"/([^/]+)/[^/]+$", "./a/3.tif", "a"},  // no folder rule behind a regex
};

TEST(Subjects, FolderAndRegexRules) {
  for (const SubjectCase& c : kSubjectCases) {
    SubjectRule rule;
    std::string error;
    ASSERT_TRUE(make_subject_rule(c.regex, "", rule, error)) << c.regex << ": " << error;
    EXPECT_EQ(subject_of(rule, c.path), c.subject) << "regex '" << c.regex << "' path " << c.path;
  }
}

TEST(Subjects, RegexAfterTheViewEndsIsNotSearched) {
  // A view into a longer text: only its own bytes are the path.
  SubjectRule rule;
  std::string error;
  ASSERT_TRUE(make_subject_rule("^(.*)/", "", rule, error)) << error;
  const std::string text = "abc/def";
  EXPECT_EQ(subject_of(rule, std::string_view(text).substr(0, 3)), std::nullopt);
  EXPECT_EQ(subject_of(rule, std::string_view(text).substr(0, 5)), "abc");
}

TEST(Subjects, CopiesShareTheCompiledRegex) {
  SubjectRule copy;
  {
    SubjectRule rule;
    std::string error;
    ASSERT_TRUE(make_subject_rule("^([a-z]+)/", "", rule, error)) << error;
    copy = rule;
  }  // the original is gone; the copy keeps the expression alive
  EXPECT_EQ(subject_of(copy, "bob/1.tif"), "bob");
}

TEST(Subjects, RefusedRegexes) {
  for (const char* regex : {"(", "[a-", "a{2,1}", "no-group", "\\(literal\\)"}) {
    SubjectRule rule;
    std::string error;
    EXPECT_FALSE(make_subject_rule(regex, "", rule, error)) << regex;
    EXPECT_NE(error.find("--subject"), std::string::npos) << error;
  }
}

TEST(Subjects, LabelsFile) {
  const TempDir dir;
  write_text(dir.path() / "labels.tsv",
             "data/a.tif\talice\n"
             "b c.tif\tbob\r\n"
             "data/a2.tif\talice\n"
             "data/a.tif\talice\n"  // the same again changes nothing
             "last.tif\tcarol");    // no LF after the last line
  SubjectRule rule;
  std::string error;
  ASSERT_TRUE(make_subject_rule("", dir.file("labels.tsv"), rule, error)) << error;
  EXPECT_EQ(subject_of(rule, "data/a.tif"), "alice");
  EXPECT_EQ(subject_of(rule, "b c.tif"), "bob");
  EXPECT_EQ(subject_of(rule, "last.tif"), "carol");
  EXPECT_EQ(subject_of(rule, "data/a2.tif"), "alice");
  // Listed paths only, exactly as written: no folder rule behind it.
  EXPECT_EQ(subject_of(rule, "./data/a.tif"), std::nullopt);
  EXPECT_EQ(subject_of(rule, "data/x/1.tif"), std::nullopt);
}

struct MalformedCase {
  const char* content;
  const char* where;  // the line the message names
};

const MalformedCase kMalformedLabels[] = {
    {"no tab here\n", "line 1:"},
    {"a.tif\talice\nb.tif bob\n", "line 2:"},
    {"a.tif\talice\textra\n", "line 1:"},
    {"\talice\n", "line 1:"},
    {"a.tif\t\n", "line 1:"},
    {"a.tif\talice\n\nb.tif\tbob\n", "line 2:"},
    {"a.tif\talice\nb.tif\tbob\na.tif\tcarol\n", "line 3:"},
};

TEST(Subjects, MalformedLabelsNameTheirLine) {
  const TempDir dir;
  for (const MalformedCase& c : kMalformedLabels) {
    write_text(dir.path() / "labels.tsv", c.content);
    SubjectRule rule;
    std::string error;
    EXPECT_FALSE(make_subject_rule("", dir.file("labels.tsv"), rule, error)) << c.content;
    EXPECT_NE(error.find(c.where), std::string::npos) << c.content << " gave: " << error;
    EXPECT_NE(error.find(dir.file("labels.tsv")), std::string::npos) << error;
  }
}

TEST(Subjects, UnreadableLabelsAndBothOptions) {
  const TempDir dir;
  SubjectRule rule;
  std::string error;
  EXPECT_FALSE(make_subject_rule("", dir.file("missing.tsv"), rule, error));
  EXPECT_NE(error.find("missing.tsv"), std::string::npos) << error;
  EXPECT_FALSE(make_subject_rule("", dir.path().string(), rule, error));  // a folder
  write_text(dir.path() / "labels.tsv", "a.tif\talice\n");
  error.clear();
  EXPECT_FALSE(make_subject_rule("(a)", dir.file("labels.tsv"), rule, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qor4::eval
