// The labelled comparisons of --scores: one TSV row per matching line a report reads, with the
// subjects it gave each side and the class it counted the line in, for pandas and the like.
#pragma once

#include <string>
#include <string_view>

#include "eval/comparison_rules.h"
#include "eval/eval_io.h"
#include "eval/evaluation.h"

namespace qor4::eval {

inline constexpr std::string_view kScoreRowsHeader =
    "probe\ttemplate\ttemplate_image\tprobe_subject\ttemplate_subject\tclass\tscore\n";

struct ScoreRow {
  std::string_view probe;
  std::string_view template_path;
  std::string_view template_image;    // empty when no enrolment wrote the template
  std::string_view probe_subject;     // empty when the rule gives none
  std::string_view template_subject;  // likewise
  Comparison comparison = Comparison::unattributed;
  std::string_view score;  // the log's text without padding; empty without a score
};

// mated, non_mated, self, unattributed (also of a template of unknown outcome), no_score.
std::string_view class_name(Comparison comparison);

// Appends the row: each field with its control bytes (and backslashes) escaped as --explain
// escapes them, so that no field holds a TAB or a line end.
void append_score_row(const ScoreRow& row, std::string& out);

// The --scores file: the header, then the rows as they are added, written in blocks.
class ScoreRowsFile {
 public:
  explicit ScoreRowsFile(std::string path);
  void add(const ScoreRow& row);
  // The row of a matching line at `position`, counted as `comparison`, with the names
  // `evaluation` gives it.
  void add_matching(const Evaluation& evaluation, std::uint64_t position, const LogLine& line,
                    Comparison comparison);
  // True when every row was written, else false with `error` set.
  bool finish(std::string& error);

 private:
  FileWriter file_;
  std::string block_;
};

}  // namespace qor4::eval
