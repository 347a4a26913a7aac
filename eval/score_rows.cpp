/*
 * Builds the TSV of labelled comparisons in memory and hands it to the file writer in large
 * pieces. A matching line is first joined with the names the evaluation gives its sides, then
 * formatted as one row at the end of the pending block. The last piece goes out only in finish(),
 * which has to be called after the last row and is where a write error is reported.
 */
#include "eval/score_rows.h"

#include <utility>

#include "manifest/printable.h"

namespace qor4::eval {

std::string_view class_name(Comparison comparison) {
  switch (comparison) {
    case Comparison::mated:
      return "mated";
    case Comparison::non_mated:
      return "non_mated";
    case Comparison::self:
      return "self";
    case Comparison::no_score:
      return "no_score";
    case Comparison::unattributed:
    case Comparison::outcome_unknown:
      break;
  }
  // Placed after a switch without a default, so a compiler can warn when a new enumerator has no
  // case.
  return "unattributed";
}

void append_score_row(const ScoreRow& row, std::string& out) {
  for (const std::string_view field : {row.probe, row.template_path, row.template_image,
                                       row.probe_subject, row.template_subject}) {
    out += batch::printable(field);
    out.push_back('\t');
  }
  out += class_name(row.comparison);
  out.push_back('\t');
  out += batch::printable(row.score);
  out.push_back('\n');
}

// The block starts out holding the header, so a report without rows still writes it at finish().
ScoreRowsFile::ScoreRowsFile(std::string path) : file_(std::move(path)), block_(kScoreRowsHeader) {}

void ScoreRowsFile::add(const ScoreRow& row) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  append_score_row(row, block_);
  // Tested after the append, so a row is never split between two writes; a block may pass 1 MiB by
  // part of a row.
  if (block_.size() >= kBlock) {
    file_.write(block_);
    block_.clear();
  }
}

void ScoreRowsFile::add_matching(const Evaluation& evaluation, std::uint64_t position,
                                 const LogLine& line, Comparison comparison) {
  // A named local, because the row holds only views and the names must last until add() has copied
  // their text into the block.
  const MatchingNames names = evaluation.names_of(position, line.image, line.template_path);
  add({.probe = line.image,
       .template_path = line.template_path,
       .template_image = names.template_image,
       .probe_subject = names.probe_subject,
       .template_subject = names.template_subject,
       .comparison = comparison,
       .score = line.score});
}

bool ScoreRowsFile::finish(std::string& error) {
  file_.write(block_);
  block_.clear();
  return file_.finish(error);
}

}  // namespace qor4::eval
