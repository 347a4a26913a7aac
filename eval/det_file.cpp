/*
 * Writes a score table as tab-separated DET rows and reads such a file back into rates, without
 * the scores themselves. Both directions go row by row: the writer takes its rows from
 * for_each_det_row, the reader checks each row and passes it to a RateAccumulator. The reader
 * holds the file to what the writer produces, the same totals on every row and strictly increasing
 * thresholds, because the accumulator depends on both.
 */
#include "eval/det_file.h"

#include <array>
#include <charconv>
#include <optional>

#include "eval/eval_io.h"
#include "eval/line_source.h"

namespace qor4::eval {

bool write_det_file(const ScoreTable& table, const std::string& path, std::string& error) {
  FileWriter file(path);
  std::string text(kDetHeader);
  text.push_back('\n');
  // Rows are gathered to about 1 MiB per write, so a table with a million distinct scores needs
  // neither a write per row nor the whole file in memory. What is left goes out after the last
  // row.
  constexpr std::size_t kWriteAt = std::size_t{1} << 20;
  std::array<char, 24> digits{};
  const auto append_count = [&text, &digits](std::uint64_t value) {
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    static_cast<void>(ec);  // 24 characters hold every 64-bit number
    text.append(digits.data(), end);
  };
  // The totals are the same on every row: their text is made once.
  const Counts sum = totals(table);
  // The tabs are part of these texts: one on each side of the non-mated total, one before the
  // mated total. A row then reads threshold, false matches, non-mated, false non-matches, mated,
  // the order parse_det_row expects.
  std::string non_mated(1, '\t');
  non_mated.append(std::to_string(sum.non_mated)).push_back('\t');
  std::string mated(1, '\t');
  mated.append(std::to_string(sum.mated));
  for_each_det_row(table, sum, [&](const DetRow& row) {
    append_threshold(row.threshold, text);
    text.push_back('\t');
    append_count(row.false_matches);
    text.append(non_mated);
    append_count(row.false_non_matches);
    text.append(mated);
    text.push_back('\n');
    if (text.size() >= kWriteAt) {
      file.write(text);
      text.clear();
    }
  });
  file.write(text);
  return file.finish(error);
}

namespace {

bool parse_det_row(std::string_view line, DetRow& row) {
  std::array<std::string_view, 5> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  // A field without a tab after it is the line's last; it is counted before the loop is left, so a
  // line of four fields ends with count 4 and is refused below.
  for (; count < fields.size(); ++count) {
    const std::size_t tab = line.find('\t', start);
    fields.at(count) = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (tab == std::string_view::npos) {
      ++count;
      break;
    }
    start = tab + 1;
  }
  if (count != fields.size() || fields[4].find('\t') != std::string_view::npos) {
    return false;
  }
  const std::array<std::uint64_t*, 4> counts = {&row.false_matches, &row.non_mated,
                                                &row.false_non_matches, &row.mated};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string_view field = fields.at(i + 1);
    // The number must fill its field: "12x", "-1", " 5" and values beyond 64 bits all fail.
    const auto [end, ec] =
        std::from_chars(field.data(), field.data() + field.size(), *counts.at(i));
    if (field.empty() || ec != std::errc() || end != field.data() + field.size()) {
      return false;
    }
  }
  Score score;
  if (!parse_score(fields[0], score) || score.kind == Score::Kind::none) {
    return false;
  }
  row.threshold = key_of(score);
  // A part larger than its total would give a rate above 1.
  return row.false_matches <= row.non_mated && row.false_non_matches <= row.mated;
}

}  // namespace

// On failure `rates` is left as it came, but `extent` may already hold a count from the rows read,
// so neither is to be used.
bool read_det_file(const std::string& path, Rates& rates, DetExtent& extent, std::string& error) {
  FileLines lines;
  if (!lines.open(path, error)) {
    return false;
  }
  std::string_view line;
  std::uint64_t offset = 0;
  // Empty until the first row, since the accumulator needs the totals and only the rows carry
  // them.
  std::optional<RateAccumulator> accumulator;
  DetRow first;
  ScoreKey previous;  // the threshold of the row before
  std::uint64_t number = 1;
  LineSource::Next next = lines.next(line, offset);
  if (next != LineSource::Next::line || line != kDetHeader) {
    error = next == LineSource::Next::read_failed ? "cannot read " + path
                                                  : path + ":1: not the header of a DET file";
    return false;
  }
  for (next = lines.next(line, offset); next == LineSource::Next::line;
       next = lines.next(line, offset)) {
    ++number;
    DetRow row;
    const bool parsed = parse_det_row(line, row);
    if (parsed && !accumulator.has_value()) {
      first = row;
      accumulator.emplace(row.mated, row.non_mated);
    }
    // Every row has the same totals.
    if (!parsed || row.non_mated != first.non_mated || row.mated != first.mated) {
      error = path + ":" + std::to_string(number) + ": not a row of a DET file";
      return false;
    }
    if (number > 2 && !(previous < row.threshold)) {
      error = path + ":" + std::to_string(number) +
              (row.threshold < previous
                   ? ": a threshold below the row before (the rows go in increasing order)"
                   : ": the threshold of the row before again");
      return false;
    }
    previous = row.threshold;
    accumulator->add_row(row.threshold, row.false_matches, row.false_non_matches);
    // Overwritten by every row, so the last row's count remains, which is the largest.
    extent.largest_false_non_matches = row.false_non_matches;
  }
  // A read that breaks off also ends the loop; taken for the end of the file, it would give rates
  // from only part of the rows.
  if (next == LineSource::Next::read_failed) {
    error = "cannot read " + path;
    return false;
  }
  // A file with only the header is valid, as an empty table writes one; its rates are those of
  // zero comparisons.
  rates = accumulator.has_value() ? accumulator->finish() : RateAccumulator(0, 0).finish();
  extent.mated = first.mated;
  extent.non_mated = first.non_mated;
  extent.largest_false_matches = first.false_matches;
  return true;
}

}  // namespace qor4::eval
