// The rows of --scores: seven TAB-separated fields, none holding a TAB or a line end.
#include "eval/score_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace qor4::eval {
namespace {

// The three name fields each carry one of the bytes that need escaping: a TAB, a line end and a
// backslash. The other fields hold plain text and pass through as they are.
TEST(ScoreRows, FieldsEscapedAsExplainEscapesThemAndEveryClassNamed) {
  std::string out;
  append_score_row({.probe = "a/tab\there.tif",
                    .template_path = "t/new\nline.tpl",
                    .template_image = "b\\1.tif",
                    .probe_subject = "a",
                    .template_subject = "b",
                    .comparison = Comparison::non_mated,
                    .score = "0.812345"},
                   out);
  // The TAB becomes the four characters \x09, the line end \x0a, and a backslash is doubled, so a
  // name that itself holds a backslash can't be mistaken for an escape. The raw TABs left are the
  // six between the fields.
  EXPECT_EQ(out, "a/tab\\x09here.tif\tt/new\\x0aline.tpl\tb\\\\1.tif\ta\tb\tnon_mated\t0.812345\n");
  // Two values share the name unattributed, so a reader of the file can't tell outcome_unknown
  // from it.
  const std::pair<Comparison, const char*> names[] = {
      {Comparison::mated, "mated"},
      {Comparison::non_mated, "non_mated"},
      {Comparison::self, "self"},
      {Comparison::no_score, "no_score"},
      {Comparison::unattributed, "unattributed"},
      {Comparison::outcome_unknown, "unattributed"},
  };
  for (const auto& [comparison, name] : names) {
    EXPECT_EQ(class_name(comparison), name);
  }
  EXPECT_EQ(kScoreRowsHeader,
            "probe\ttemplate\ttemplate_image\tprobe_subject\ttemplate_subject\tclass\tscore\n");
}

}  // namespace
}  // namespace qor4::eval
