#include "eval/log_counting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "eval/eval_io.h"
#include "eval/line_source.h"
#include "eval/log_line.h"
#include "task_pool/task_pool.h"

namespace qor4::eval {

namespace {

std::string_view kind_problem(LineKind kind) {
  return kind == LineKind::ambiguous
             ? "the fields cannot be told apart (a path holds a space); give the manifest "
               "(--manifest, --statuses) to read such lines"
             : "neither an enrolment line nor a matching line";
}

bool ends_like_enrolment(std::string_view line) {
  return !line.empty() && (line.back() == 'K' || line.back() == 'L');
}

// How a reader in order marks the pairs of matching lines: not yet (before the first matching
// line), in the evaluation's bits, or in the worker's list.
enum class PairMarks { none_yet, in_bits, in_list };

// An enrolment read in order; one that adds an image or template moves bits to the list.
void add_enrolment_in_order(Evaluation& evaluation, Worker& worker, std::uint64_t position,
                            const LogLine& parsed, PairMarks& marks) {
  const std::size_t names = evaluation.enrolled_names();
  evaluation.add_enrolment(position, parsed.image, parsed.template_path, parsed.ok);
  if (marks == PairMarks::in_bits && evaluation.enrolled_names() != names) {
    evaluation.pairs_from_bits_to_list(worker);  // the bits' ids no longer hold
    marks = PairMarks::in_list;
  }
}

// The logs read in order, one thread: for standard input and other streams, and for --scores.
int count_in_order(const Sources& sources, Evaluation& evaluation, ScoreRowsFile* rows) {
  Worker worker;
  worker.note_pairs = true;
  std::uint64_t position = 0;
  PairMarks marks = PairMarks::none_yet;
  for (const Source& source : sources.list) {
    LineSource lines(source.fd, false);
    std::string_view line;
    std::uint64_t offset = 0;
    std::uint64_t number = 0;
    for (;;) {
      const LineSource::Next next = lines.next(line, offset);
      if (next == LineSource::Next::read_failed) {
        complain("cannot read " + source.name + ": " + std::strerror(errno));
        return kExitUnreadable;
      }
      if (next == LineSource::Next::end) {
        break;
      }
      ++number;
      ++position;
      const LogLine parsed = parse_log_line(line);
      if (parsed.kind == LineKind::enrolment) {
        add_enrolment_in_order(evaluation, worker, position, parsed, marks);
      } else if (parsed.kind == LineKind::matching) {
        if (marks == PairMarks::none_yet) {
          // Pairs are marked in bits while no image or template is enrolled after this line.
          evaluation.mark_pairs_in_bits();
          marks = PairMarks::in_bits;
        }
        const Classified classified = evaluation.count_matching(worker, position, parsed, false);
        if (rows != nullptr) {
          rows->add_matching(evaluation, position, parsed, classified.comparison);
        }
      } else {
        complain(line_message(source, number, kind_problem(parsed.kind)));
        return kExitUnreadable;
      }
    }
  }
  evaluation.settle_pairs(worker);
  evaluation.merge(worker);
  return 0;
}

// A range of one log, read by one thread at a time.
struct Piece {
  std::size_t source = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t base = 0;  // stream position of the log's first byte
  struct Pending {
    std::uint64_t offset;
    std::string text;
  };
  std::vector<Pending> enrolments;  // the enrolment-like lines, when they are gathered first
  // The first line that stops the report, by its offset in the log.
  bool failed = false;
  bool read_failed = false;
  bool late_enrolment = false;  // an enrolment after the first matching line
  std::uint64_t failed_offset = 0;
  LineKind failed_kind = LineKind::neither;
};

struct Stop {
  bool stopped = false;
  int status = 0;
};

// Reports the first piece that failed; its line is the first that stops the report.
Stop first_failure(const Sources& sources, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    const Source& source = sources.list[piece.source];
    if (piece.read_failed) {
      complain("cannot read " + source.name);
      return {true, kExitUnreadable};
    }
    if (piece.failed) {
      complain(line_message(source, line_number_at(source, piece.failed_offset),
                            kind_problem(piece.failed_kind)));
      return {true, kExitUnreadable};
    }
  }
  return {};
}

// The stream from `start` (a position) cut into pieces of about `piece_size` bytes.
std::vector<Piece> cut_pieces(const Sources& sources, std::uint64_t start, unsigned threads) {
  std::uint64_t total = 0;
  for (const Source& source : sources.list) {
    total += source.size;
  }
  constexpr std::uint64_t kMinPiece = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMaxPiece = std::uint64_t{1} << 26;
  const std::uint64_t piece_size = std::clamp<std::uint64_t>(
      (total - std::min(total, start)) / (std::uint64_t{threads} * 4), kMinPiece, kMaxPiece);
  std::vector<Piece> pieces;
  std::uint64_t base = 0;
  for (std::size_t i = 0; i < sources.list.size(); ++i) {
    const std::uint64_t size = sources.list[i].size;
    const std::uint64_t first = start > base ? std::min(size, start - base) : 0;
    for (std::uint64_t begin = first; begin < size; begin += piece_size) {
      Piece& piece = pieces.emplace_back();
      piece.source = i;
      piece.begin = begin;
      piece.end = std::min(size, begin + piece_size);
      piece.base = base;
    }
    base += size;
  }
  return pieces;
}

// Calls `each(line, offset)` for the lines of a piece until it returns false or the piece ends;
// a read that fails marks the piece.
template <typename Each>
void each_line(const Sources& sources, Piece& piece, Each&& each) {
  LineSource lines(sources.list[piece.source].fd, true, piece.begin, piece.end);
  std::string_view line;
  std::uint64_t offset = 0;
  for (;;) {
    const LineSource::Next next = lines.next(line, offset);
    if (next != LineSource::Next::line) {
      piece.read_failed = next == LineSource::Next::read_failed;
      piece.failed = piece.read_failed;
      return;
    }
    if (!each(line, offset)) {
      return;
    }
  }
}

// Counts the matching lines of the pieces on `threads` threads. With `enrolments_known`, an
// enrolment-like line is one already added; else it stops its piece as a late enrolment.
void count_pieces(const Sources& sources, Evaluation& evaluation, std::vector<Piece>& pieces,
                  unsigned threads, bool enrolments_known) {
  evaluation.mark_pairs_in_bits();  // every enrolment is known: added, or a recount follows
  std::vector<Worker> workers(threads);
  for (Worker& worker : workers) {
    worker.note_pairs = true;
  }
  const bool shared = threads > 1;
  task_pool::run_tasks(threads, pieces.size(), [&, shared](unsigned thread, std::size_t i) {
    Piece& piece = pieces[i];
    if (piece.failed) {
      return;
    }
    // What each line needs, in this thread's own memory.
    const std::uint64_t base = piece.base;
    Worker& worker = workers[thread];
    each_line(sources, piece, [&, base, shared](std::string_view line, std::uint64_t offset) {
      if (ends_like_enrolment(line)) {
        piece.late_enrolment = !enrolments_known;
        return enrolments_known;
      }
      const LogLine parsed = parse_log_line(line);
      if (parsed.kind != LineKind::matching) {
        piece.failed = true;
        piece.failed_offset = offset;
        piece.failed_kind = parsed.kind;
        return false;
      }
      evaluation.count_matching(worker, base + offset, parsed, shared);
      return true;
    });
  });
  task_pool::run_tasks(threads, workers.size(), [&evaluation, &workers](unsigned, std::size_t i) {
    evaluation.settle_pairs(workers[i]);
  });
  for (Worker& worker : workers) {
    evaluation.merge(worker);
  }
}

// What counting in ranges came to: the exit status, or an enrolment after the first matching
// line, which only count_in_two_passes counts.
struct RangesCount {
  int status = 0;
  bool enrolment_among_matchings = false;
};

// Regular files, read in ranges on several threads. The enrolments at the start of the stream
// are read first, in order; the matching lines after them are then counted on the threads, each
// against the enrolments before it.
RangesCount count_in_ranges(const Sources& sources, Evaluation& evaluation, unsigned threads) {
  std::uint64_t start = 0;
  bool matching_seen = false;
  for (std::size_t s = 0; s < sources.list.size() && !matching_seen; ++s) {
    const Source& source = sources.list[s];
    LineSource lines(source.fd, true);
    std::string_view line;
    std::uint64_t offset = 0;
    for (std::uint64_t number = 1;; ++number) {
      const LineSource::Next next = lines.next(line, offset);
      if (next == LineSource::Next::read_failed) {
        complain("cannot read " + source.name + ": " + std::strerror(errno));
        return {kExitUnreadable};
      }
      if (next == LineSource::Next::end) {
        break;
      }
      if (!ends_like_enrolment(line)) {
        start += offset;
        matching_seen = true;
        break;
      }
      const LogLine parsed = parse_log_line(line);
      if (parsed.kind != LineKind::enrolment) {
        complain(line_message(source, number, kind_problem(parsed.kind)));
        return {kExitUnreadable};
      }
      evaluation.add_enrolment(start + offset, parsed.image, parsed.template_path, parsed.ok);
    }
    if (!matching_seen) {
      start += source.size;
    }
  }
  std::vector<Piece> pieces = cut_pieces(sources, start, threads);
  threads = static_cast<unsigned>(std::clamp<std::size_t>(pieces.size(), 1, threads));
  count_pieces(sources, evaluation, pieces, threads, false);
  if (std::any_of(pieces.begin(), pieces.end(),
                  [](const Piece& piece) { return piece.late_enrolment; })) {
    return {0, true};  // the two passes tell of the first line that stops the report, once
  }
  return {first_failure(sources, pieces).status};
}

// As count_in_ranges, for a stream with enrolments among its matching lines: a first pass gathers
// every enrolment-like line, and they are added in order before the matching lines are counted.
int count_in_two_passes(const Sources& sources, Evaluation& evaluation, unsigned threads) {
  std::vector<Piece> pieces = cut_pieces(sources, 0, threads);
  threads = static_cast<unsigned>(std::clamp<std::size_t>(pieces.size(), 1, threads));
  task_pool::run_tasks(threads, pieces.size(), [&](unsigned, std::size_t i) {
    Piece& piece = pieces[i];
    each_line(sources, piece, [&piece](std::string_view line, std::uint64_t offset) {
      if (ends_like_enrolment(line)) {
        piece.enrolments.push_back({offset, std::string(line)});
      }
      return true;
    });
  });
  for (Piece& piece : pieces) {
    for (const Piece::Pending& pending : piece.enrolments) {
      const LogLine parsed = parse_log_line(pending.text);
      if (parsed.kind != LineKind::enrolment) {
        piece.failed = true;
        piece.failed_offset = pending.offset;
        piece.failed_kind = parsed.kind;
        break;
      }
      evaluation.add_enrolment(piece.base + pending.offset, parsed.image, parsed.template_path,
                               parsed.ok);
    }
    piece.enrolments.clear();
    piece.enrolments.shrink_to_fit();
    if (piece.failed) {
      break;  // nothing after the first line that stops the report is needed
    }
  }
  count_pieces(sources, evaluation, pieces, threads, true);
  return first_failure(sources, pieces).status;
}

}  // namespace

int count_logs(const Sources& sources, const SubjectRule& rule, unsigned threads,
               bool keep_comparisons, std::optional<Evaluation>& evaluation, ScoreRowsFile* rows) {
  evaluation.emplace(rule);
  if (keep_comparisons) {
    evaluation->keep_comparisons();
  }
  const bool ranges = std::all_of(sources.list.begin(), sources.list.end(),
                                  [](const Source& source) { return source.regular; });
  if (!ranges || rows != nullptr) {
    return count_in_order(sources, *evaluation, rows);
  }
  const RangesCount counted = count_in_ranges(sources, *evaluation, threads);
  if (!counted.enrolment_among_matchings) {
    return counted.status;
  }
  evaluation.emplace(rule);  // an enrolment among the matching lines: counted again
  if (keep_comparisons) {
    evaluation->keep_comparisons();
  }
  return count_in_two_passes(sources, *evaluation, threads);
}

}  // namespace qor4::eval
