#include "report_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "command_line.h"
#include "line_source.h"
#include "manifest.h"
#include "option_parser.h"
#include "output_paths.h"
#include "page.h"
#include "reasons.h"
#include "report_summary.h"
#include "sys_io.h"

namespace qor4::eval {

namespace {

constexpr int kUsage = 1;
constexpr int kUnreadable = 2;
constexpr int kHelpGiven = -1;  // parse_options printed the usage: the report ends 0

struct ReportOptions {
  std::string subject_regex;
  std::string labels;
  std::string manifest;
  std::string statuses;
  std::string det;
  std::string json;
  std::string html;
  std::string label;
  unsigned threads = 0;  // 0: one per core
  std::vector<std::string> logs;
};

std::string_view usage_text() {
  return "usage: qor4_eval report [--subject RE | --labels FILE] [--manifest M --statuses S]\n"
         "                        [--det FILE] [--json FILE] [--html FILE] [--label NAME]\n"
         "                        [--threads N] LOG...\n";
}

// A message on standard error, one line: control bytes of the names in it are escaped.
void complain(std::string_view message) {
  const std::string text = "qor4_eval: " + batch::printable(message) + "\n";
  static_cast<void>(::write(2, text.data(), text.size()));
}

int usage_error(std::string_view message) {
  complain(message);
  const std::string_view text = usage_text();
  static_cast<void>(::write(2, text.data(), text.size()));
  return kUsage;
}

// Parses the options, which come before the logs; 0 when they are usable, else the exit status
// (message written). --help prints the usage on standard output.
int parse_options(std::span<const char* const> arguments, ReportOptions& options) {
  using command_options::Value;
  enum Option : std::uint8_t { kHelp, kThreads };
  constexpr auto kOptions = std::to_array<command_options::OptionSpec>({
      {"help", 'h'},
      {"threads", 0, Value::required},
      {"subject", 0, Value::required},
      {"labels", 0, Value::required},
      {"manifest", 0, Value::required},
      {"statuses", 0, Value::required},
      {"det", 0, Value::required},
      {"json", 0, Value::required},
      {"html", 0, Value::required},
      {"label", 0, Value::required},
  });
  // The text options' fields, in the order of kOptions after --threads.
  const std::array<std::string*, 8> fields = {
      &options.subject_regex, &options.labels, &options.manifest, &options.statuses,
      &options.det,           &options.json,   &options.html,     &options.label};
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(arguments, kOptions, command_options::Order::options_first,
                                    parsed)) {
    return usage_error(parsed.error);
  }
  if (command_options::has_option(parsed, kHelp)) {
    const std::string_view text = usage_text();
    return ::write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? kHelpGiven
                                                                                     : kUnreadable;
  }
  for (const command_options::Word& word : parsed.words) {
    if (word.option == command_options::kOperand) {
      options.logs.push_back(word.value);
    } else if (word.option == kThreads) {
      const std::string_view value = word.value;
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), options.threads);
      if (error != std::errc() || end != value.data() + value.size() || options.threads == 0 ||
          options.threads > 1024) {
        return usage_error("--threads takes a whole number from 1 to 1024");
      }
    } else {
      *fields[word.option - kThreads - 1] = word.value;
    }
  }
  if (options.logs.empty()) {
    return usage_error("no log given");
  }
  if (!options.subject_regex.empty() && !options.labels.empty()) {
    return usage_error("--subject and --labels exclude each other");
  }
  if (options.manifest.empty() != options.statuses.empty()) {
    return usage_error("--manifest and --statuses go together");
  }
  if (std::count(options.logs.begin(), options.logs.end(), "-") > 1) {
    return usage_error("standard input can be read only once");
  }
  return 0;
}

// Whether the file ends where its size says. A file of procfs, sysfs or some FUSE filesystems
// gives a size (often 0) that is not its length: it is read in order to its end, as a stream
// is, not in ranges cut by that size.
bool ends_at_size(int fd, std::uint64_t size) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = sys::read_at(fd, &byte, 1, static_cast<off_t>(size));
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

// 0 when no output (--det, --json, --html) is one of the files read, nor two outputs one file;
// else the exit status, with a message, before anything is read or written.
int refuse_outputs_read(const ReportOptions& options) {
  std::vector<NamedFile> inputs;
  for (const std::string& log : options.logs) {
    inputs.push_back(log == "-" ? NamedFile{"log", "standard input", 0} : NamedFile{"log", log});
  }
  for (const auto& [what, path] :
       {std::pair{"manifest", &options.manifest}, std::pair{"statuses file", &options.statuses},
        std::pair{"labels file", &options.labels}}) {
    if (!path->empty()) {
      inputs.push_back({what, *path});
    }
  }
  std::vector<NamedFile> outputs;
  for (const auto& [what, path] :
       {std::pair{"--det", &options.det}, std::pair{"--json", &options.json},
        std::pair{"--html", &options.html}}) {
    if (!path->empty()) {
      outputs.push_back({what, *path});
    }
  }
  std::string error;
  if (!outputs_apart(inputs, outputs, error)) {
    complain(error);
    return kUnreadable;
  }
  return 0;
}

// An open log: its name as given, its descriptor, and whether it can be read in ranges.
struct Source {
  std::string name;
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;
  struct stat status {};
};

class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;
  ~Sources() {
    for (const Source& source : list) {
      if (source.fd > 0) {
        ::close(source.fd);
      }
    }
  }
  bool open_all(const std::vector<std::string>& names, std::string& error) {
    for (const std::string& name : names) {
      Source& source = list.emplace_back();
      source.name = name == "-" ? "standard input" : name;
      source.fd = name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (source.fd < 0 || ::fstat(source.fd, &source.status) != 0) {
        error = "cannot read " + source.name + ": " + std::strerror(errno);
        return false;
      }
      source.size = static_cast<std::uint64_t>(source.status.st_size);
      source.regular = S_ISREG(source.status.st_mode) && ends_at_size(source.fd, source.size);
    }
    return true;
  }
  std::vector<Source> list;
};

std::string line_message(const Source& source, std::uint64_t line, std::string_view what) {
  return source.name + ":" + std::to_string(line) + ": " + std::string(what);
}

std::string_view kind_problem(LineKind kind) {
  return kind == LineKind::ambiguous
             ? "the fields cannot be told apart (a path holds a space); give the manifest "
               "(--manifest, --statuses) to read such lines"
             : "neither an enrolment line nor a matching line";
}

bool ends_like_enrolment(std::string_view line) {
  return !line.empty() && (line.back() == 'K' || line.back() == 'L');
}

// The logs read in order, one thread: for standard input and other streams.
int count_in_order(const Sources& sources, Evaluation& evaluation) {
  Worker worker;
  std::uint64_t position = 0;
  for (const Source& source : sources.list) {
    LineSource lines(source.fd, false);
    std::string_view line;
    std::uint64_t offset = 0;
    std::uint64_t number = 0;
    for (;;) {
      const LineSource::Next next = lines.next(line, offset);
      if (next == LineSource::Next::read_failed) {
        complain("cannot read " + source.name + ": " + std::strerror(errno));
        return kUnreadable;
      }
      if (next == LineSource::Next::end) {
        break;
      }
      ++number;
      ++position;
      const LogLine parsed = parse_log_line(line);
      if (parsed.kind == LineKind::enrolment) {
        evaluation.add_enrolment(position, parsed.image, parsed.template_path, parsed.ok);
      } else if (parsed.kind == LineKind::matching) {
        evaluation.count_matching(worker, position, parsed, false);
      } else {
        complain(line_message(source, number, kind_problem(parsed.kind)));
        return kUnreadable;
      }
    }
  }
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

template <typename Work>
void run_threads(unsigned threads, std::size_t count, Work&& work) {
  std::atomic<std::size_t> next{0};
  const auto loop = [&next, count, &work](unsigned thread) {
    for (std::size_t i = next++; i < count; i = next++) {
      work(thread, i);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    pool.emplace_back(loop, t);
  }
  loop(0);
  for (std::thread& thread : pool) {
    thread.join();
  }
}

// The number of the line at `offset` of a log: counted only for a message.
std::uint64_t line_number_at(const Source& source, std::uint64_t offset) {
  LineSource lines(source.fd, true, 0, offset);
  std::string_view line;
  std::uint64_t at = 0;
  std::uint64_t number = 1;
  while (lines.next(line, at) == LineSource::Next::line) {
    ++number;
  }
  return number;
}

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
      return {true, kUnreadable};
    }
    if (piece.failed) {
      complain(line_message(source, line_number_at(source, piece.failed_offset),
                            kind_problem(piece.failed_kind)));
      return {true, kUnreadable};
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
  std::vector<Worker> workers(threads);
  const bool shared = threads > 1;
  run_threads(threads, pieces.size(), [&, shared](unsigned thread, std::size_t i) {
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
  for (Worker& worker : workers) {
    evaluation.merge(worker);
  }
}

// Regular files, read in ranges on several threads. The enrolments at the start of the stream
// are read first, in order; the matching lines after them are then counted on the threads, each
// against the enrolments before it. Returns -1 when an enrolment comes after the first matching
// line: the caller then counts again with count_in_two_passes.
int count_in_ranges(Sources& sources, Evaluation& evaluation, unsigned threads) {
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
        return kUnreadable;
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
        return kUnreadable;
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
    return -1;  // the two passes tell of the first line that stops the report, once
  }
  return first_failure(sources, pieces).status;
}

// As count_in_ranges, for a stream with enrolments among its matching lines: a first pass gathers
// every enrolment-like line, and they are added in order before the matching lines are counted.
int count_in_two_passes(Sources& sources, Evaluation& evaluation, unsigned threads) {
  std::vector<Piece> pieces = cut_pieces(sources, 0, threads);
  threads = static_cast<unsigned>(std::clamp<std::size_t>(pieces.size(), 1, threads));
  run_threads(threads, pieces.size(), [&](unsigned, std::size_t i) {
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

// --- with a manifest ---

// A manifest line's status slot before the statuses are read: none yet, or none possible (an
// empty line or a comment, which the batch passes over).
constexpr int kNoStatus = -1;
constexpr int kTakesNoStatus = -2;

// The batch's statuses put in `statuses`, which holds a slot for each line of the manifest (by
// line number, from 1). A status for a line past the manifest's end or for one that takes no
// status is refused with the statuses file's line number: it is not the batch's status of this
// manifest. Memory stays that of the slots, whatever numbers the file holds.
bool read_statuses(const std::string& path, std::vector<int>& statuses, std::string& error) {
  const int fd = open_for_reading(path, error);
  if (fd < 0) {
    return false;
  }
  LineSource lines(fd, false);
  std::string_view line;
  std::uint64_t offset = 0;
  bool good = true;
  for (std::uint64_t number = 1;; ++number) {
    const LineSource::Next next = lines.next(line, offset);
    if (next == LineSource::Next::read_failed) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      good = false;
      break;
    }
    if (next == LineSource::Next::end) {
      break;
    }
    const std::size_t tab = line.find('\t');
    std::uint64_t manifest_line = 0;
    int status = 0;
    const char* text_end = line.data() + line.size();
    const auto first =
        std::from_chars(line.data(), line.data() + std::min(tab, line.size()), manifest_line);
    const auto second = tab == std::string_view::npos
                            ? first
                            : std::from_chars(line.data() + tab + 1, text_end, status);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (tab == std::string_view::npos || first.ec != std::errc() ||
        first.ptr != line.data() + tab || second.ec != std::errc() || second.ptr != text_end ||
        manifest_line == 0 || status < 0) {
      error = where + "not a LINE<TAB>STATUS line";
      good = false;
      break;
    }
    if (manifest_line >= statuses.size()) {
      error = where + "a status for line " + std::to_string(manifest_line) +
              ", past the manifest's end (it has " + std::to_string(statuses.size() - 1) +
              " lines)";
      good = false;
      break;
    }
    if (statuses[manifest_line] == kTakesNoStatus) {
      error = where + "a status for line " + std::to_string(manifest_line) +
              ", an empty line or a comment of the manifest (the batch gives it none)";
      good = false;
      break;
    }
    statuses[manifest_line] = status;  // after a resume the last one counts
  }
  ::close(fd);
  return good;
}

std::string reason_of(int status) {
  switch (status) {
    case 1:
      return "status 1: usage (a malformed line)";
    case 2:
      return "status 2: configuration file not readable";
    case 3:
      return "status 3: result log not writable";
    case 4:
      return "status 4: image file not readable";
    case 5:
      return "status 5: template file not readable";
    case 6:
      return "status 6: image refused by the reader";
    case 7:
      return "status 7: template file not writable";
    case 8:
      return "status 8: result line not written";
    default:
      return "status " + std::to_string(status);
  }
}

struct ManifestFile {
  int fd = -1;
  ManifestFile() = default;
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;
  ~ManifestFile() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// The logs the manifest's runs append to, each matched to the given log that is that file, and
// a status slot for each manifest line (kNoStatus, or kTakesNoStatus for an empty line or a
// comment), by line number from 1.
bool assign_logs(const std::string& manifest, Sources& sources, std::vector<std::string>& fields,
                 std::vector<std::size_t>& source_of_field, std::vector<int>& statuses,
                 std::string& error) {
  ManifestFile file;
  file.fd = open_for_reading(manifest, error);
  if (file.fd < 0) {
    return false;
  }
  batch::ManifestReader reader(file.fd);
  std::string_view line;
  statuses.assign(1, kNoStatus);
  for (;;) {
    const batch::ManifestReader::Next next = reader.next(line);
    if (next == batch::ManifestReader::Next::read_failed) {
      error = "cannot read " + manifest + ": " + std::strerror(errno);
      return false;
    }
    if (next == batch::ManifestReader::Next::end) {
      break;
    }
    batch::ManifestLine parsed;
    const bool run = batch::parse_manifest_line(line, parsed);
    statuses.push_back(batch::is_passed_over(parsed.kind) ? kTakesNoStatus : kNoStatus);
    if (run && std::find(fields.begin(), fields.end(), parsed.log) == fields.end()) {
      fields.emplace_back(parsed.log);
    }
  }
  constexpr auto kNone = static_cast<std::size_t>(-1);
  source_of_field.assign(fields.size(), kNone);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    struct stat status {};
    const bool exists = ::stat(fields[i].c_str(), &status) == 0;
    for (std::size_t s = 0; s < sources.list.size(); ++s) {
      const Source& source = sources.list[s];
      if ((exists && source.status.st_dev == status.st_dev &&
           source.status.st_ino == status.st_ino) ||
          source.name == fields[i]) {
        source_of_field[i] = s;
      }
    }
  }
  // A stream (standard input) stands for the manifest's one log when nothing else does.
  if (fields.size() == 1 && sources.list.size() == 1 && source_of_field[0] == kNone &&
      !sources.list[0].regular) {
    source_of_field[0] = 0;
  }
  for (std::size_t s = 0; s < sources.list.size(); ++s) {
    if (std::find(source_of_field.begin(), source_of_field.end(), s) == source_of_field.end()) {
      error = sources.list[s].name + " is not a log the manifest's runs append to";
      return false;
    }
  }
  return true;
}

// The given log a run's LOG field names, or an index past them.
std::size_t log_of_run(const std::vector<std::string>& fields,
                       const std::vector<std::size_t>& source_of_field, std::string_view log) {
  const auto field = std::find(fields.begin(), fields.end(), log);
  return field == fields.end() ? static_cast<std::size_t>(-1)
                               : source_of_field[static_cast<std::size_t>(field - fields.begin())];
}

// Each template's image as the manifest's most recent enrolment of it names it, whatever became
// of that enrolment: the subject of the attempts against it.
using PlannedTemplates = std::unordered_map<std::string, std::string>;

// A run of the manifest that wrote no log line (a non-zero status).
void count_unlogged_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                        std::uint64_t number, const batch::ManifestLine& run, int status,
                        const PlannedTemplates& planned) {
  if (run.verb == batch::Verb::enroll) {
    // 3 and 8 come after the outcome, which only the missing log line tells: an OK enrolment
    // wrote its template, a FAIL wrote none.
    if (status == 3 || status == 8) {
      ++generalized.enrolments_outcome_unknown;
      evaluation.add_enrolment_of_unknown_outcome(number, run.template_path);
    } else {
      ++generalized.failed_to_enrol;
      ++generalized.failure_to_enrol_reasons[reason_of(status)];
    }
    return;
  }
  ++generalized.matchings_without_line;
  ++generalized.matching_failure_reasons[reason_of(status)];
  Classified classified =
      evaluation.classify(worker, number, run.image, run.template_path, Score{});
  const auto intended = planned.find(std::string(run.template_path));
  if (classified.comparison == Comparison::unattributed && intended != planned.end()) {
    classified = evaluation.classify_planned(worker, run.image, intended->second);
  }
  if (classified.comparison == Comparison::no_score) {
    (classified.same_subject ? generalized.mated_without_score
                             : generalized.non_mated_without_score) += 1;
  } else if (classified.comparison == Comparison::unattributed ||
             classified.comparison == Comparison::outcome_unknown) {
    ++generalized.unattributed_without_line;
  }
  generalized.unattributed_outcome_unknown +=
      classified.comparison == Comparison::outcome_unknown ? 1 : 0;
}

// A log as the manifest's runs wrote it: read in order, one line per run that ended 0.
struct RunLog {
  LineSource lines;
  std::uint64_t number = 0;  // of the last line taken
};

// The logs given, with the manifest's LOG field each stands for.
struct ManifestLogs {
  const Sources& sources;
  std::vector<RunLog>& logs;
  const std::vector<std::string>& fields;  // the manifest's LOG fields
  const std::vector<std::size_t>& source_of_field;
};

// The log line of a run that ended 0, attributed to it. 0, or the exit status (message written).
int count_logged_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                     std::uint64_t number, const batch::ManifestLine& run,
                     const ManifestLogs& given) {
  const std::size_t s = log_of_run(given.fields, given.source_of_field, run.log);
  if (s >= given.sources.list.size()) {
    complain("manifest line " + std::to_string(number) + " appended to " + std::string(run.log) +
             ", which is none of the logs given");
    return kUnreadable;
  }
  const Source& source = given.sources.list[s];
  RunLog& log = given.logs[s];
  const bool matching = run.verb == batch::Verb::match;
  std::string_view logged;
  std::uint64_t offset = 0;
  const LineSource::Next got = log.lines.next(logged, offset);
  if (got == LineSource::Next::read_failed) {
    complain("cannot read " + source.name + ": " + std::strerror(errno));
    return kUnreadable;
  }
  if (got == LineSource::Next::end) {
    complain(source.name + " ends before the line of manifest line " + std::to_string(number));
    return kUnreadable;
  }
  ++log.number;
  LogLine parsed;
  if (!read_expected_line(logged, matching, run.image, run.template_path, parsed)) {
    complain(line_message(source, log.number,
                          "not the line of manifest line " + std::to_string(number)));
    return kUnreadable;
  }
  if (!matching) {
    evaluation.add_enrolment(number, parsed.image, parsed.template_path, parsed.ok);
    if (!parsed.ok) {
      ++generalized.failed_to_enrol;
      ++generalized.failure_to_enrol_reasons["outcome FAIL"];
    }
    return 0;
  }
  const Classified classified = evaluation.count_matching(worker, number, parsed, false);
  if (classified.comparison == Comparison::no_score) {
    (classified.same_subject ? generalized.mated_without_score
                             : generalized.non_mated_without_score) += 1;
  }
  generalized.unattributed_outcome_unknown +=
      classified.comparison == Comparison::outcome_unknown ? 1 : 0;
  return 0;
}

// 0 when every log's lines were all taken by runs, else the exit status (message written).
int all_lines_taken(const Sources& sources, std::vector<RunLog>& logs) {
  for (std::size_t s = 0; s < logs.size(); ++s) {
    std::string_view rest;
    std::uint64_t offset = 0;
    if (logs[s].lines.next(rest, offset) != LineSource::Next::end) {
      complain(line_message(sources.list[s], logs[s].number + 1,
                            "a line of no run of the manifest that ended 0"));
      return kUnreadable;
    }
  }
  return 0;
}

// A run line of the manifest, its number and its status (kNoStatus: not run).
struct ManifestRun {
  std::uint64_t number;
  const batch::ManifestLine& line;
  int status;
};

// Counts one run of the manifest by its status: not run, ended without a log line, or its log
// line read and attributed to it. 0, or the exit status that ends the report.
int count_manifest_run(Evaluation& evaluation, Worker& worker, Generalized& generalized,
                       const ManifestRun& counted, PlannedTemplates& planned,
                       const ManifestLogs& given) {
  const batch::ManifestLine& run = counted.line;
  const bool matching = run.verb == batch::Verb::match;
  if (!matching) {
    planned[std::string(run.template_path)] = std::string(run.image);
  }
  (matching ? generalized.matchings : generalized.enrolments) += 1;
  if (counted.status < 0) {
    (matching ? generalized.matchings_not_run : generalized.enrolments_not_run) += 1;
    return 0;
  }
  if (counted.status != 0) {
    count_unlogged_run(evaluation, worker, generalized, counted.number, run, counted.status,
                       planned);
    return 0;
  }
  return count_logged_run(evaluation, worker, generalized, counted.number, run, given);
}

enum class ManifestLineKind : std::uint8_t { run, passed_over, refused };

// A manifest line: a run, an empty line or a comment (the batch ran nothing and printed no
// status), or a line of neither kind, refused with its number: the batch gave it status 1 and ran
// nothing, and a report on it would count a manifest that is not the one meant.
ManifestLineKind read_manifest_line(std::string_view line, std::uint64_t number,
                                    const std::string& manifest, batch::ManifestLine& run) {
  if (batch::parse_manifest_line(line, run)) {
    return ManifestLineKind::run;
  }
  if (batch::is_passed_over(run.kind)) {
    return ManifestLineKind::passed_over;
  }
  complain(manifest + ":" + std::to_string(number) +
           ": neither an enrolment nor a matching line (five TAB-separated fields, the verb "
           "enroll or match)");
  return ManifestLineKind::refused;
}

// Each log's lines are the lines of the manifest's runs that ended 0 and append to it, in
// manifest order; each is attributed to its run, so its paths are known exactly.
int count_with_manifest(const ReportOptions& options, Sources& sources, Evaluation& evaluation,
                        Generalized& generalized) {
  std::string error;
  std::vector<int> statuses;
  std::vector<std::string> fields;
  std::vector<std::size_t> source_of_field;
  if (!assign_logs(options.manifest, sources, fields, source_of_field, statuses, error) ||
      !read_statuses(options.statuses, statuses, error)) {
    complain(error);
    return kUnreadable;
  }
  std::vector<RunLog> logs;
  logs.reserve(sources.list.size());
  for (const Source& source : sources.list) {
    logs.push_back({LineSource(source.fd, false), 0});
  }
  ManifestFile file;
  file.fd = open_for_reading(options.manifest, error);
  if (file.fd < 0) {
    complain(error);
    return kUnreadable;
  }
  batch::ManifestReader manifest(file.fd);
  Worker worker;
  PlannedTemplates planned;
  std::string_view line;
  batch::ManifestReader::Next next = manifest.next(line);
  for (std::uint64_t number = 1; next == batch::ManifestReader::Next::line;
       ++number, next = manifest.next(line)) {
    batch::ManifestLine run;
    const ManifestLineKind kind = read_manifest_line(line, number, options.manifest, run);
    if (kind == ManifestLineKind::refused) {
      return kUnreadable;
    }
    if (kind == ManifestLineKind::passed_over) {
      continue;
    }
    const int status = number < statuses.size() ? statuses[number] : kNoStatus;
    const ManifestLogs given{sources, logs, fields, source_of_field};
    const ManifestRun counted{number, run, status};
    if (const int failed =
            count_manifest_run(evaluation, worker, generalized, counted, planned, given);
        failed != 0) {
      return failed;
    }
  }
  if (next == batch::ManifestReader::Next::read_failed) {
    complain("cannot read " + options.manifest + ": " + std::strerror(errno));
    return kUnreadable;
  }
  evaluation.merge(worker);
  return all_lines_taken(sources, logs);
}

int write_outputs(const ReportOptions& options, const Summary& summary, const ScoreTable& table) {
  std::string error;
  const std::string text = summary_text(summary);
  if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    complain("cannot write standard output");
    return kUnreadable;
  }
  if (!options.det.empty() && !write_det_file(table, options.det, error)) {
    complain(error);
    return kUnreadable;
  }
  if (!options.json.empty() && !write_file(options.json, summary_json(summary), error)) {
    complain(error);
    return kUnreadable;
  }
  if (!options.html.empty()) {
    ReportPage page;
    page.summary = &summary;
    page.table = &table;
    page.det_file = options.det;
    page.label = options.label;
    if (!write_report_page(page, options.html, error)) {
      complain(error);
      return kUnreadable;
    }
  }
  return 0;
}

}  // namespace

int run_report(std::span<const char* const> arguments) {
  ReportOptions options;
  if (const int status = parse_options(arguments, options); status != 0) {
    return status == kHelpGiven ? 0 : status;
  }
  if (const int status = refuse_outputs_read(options); status != 0) {
    return status;
  }
  SubjectRule rule;
  std::string error;
  if (!make_subject_rule(options.subject_regex, options.labels, rule, error)) {
    complain(error);
    return options.labels.empty() ? kUsage : kUnreadable;
  }
  Sources sources;
  if (!sources.open_all(options.logs, error)) {
    complain(error);
    return kUnreadable;
  }
  std::optional<Evaluation> counted;
  counted.emplace(rule);
  Summary summary;
  summary.logs.reserve(sources.list.size());
  for (const Source& source : sources.list) {
    summary.logs.push_back(source.name);
  }
  const bool ranges = std::all_of(sources.list.begin(), sources.list.end(),
                                  [](const Source& source) { return source.regular; });
  unsigned threads = options.threads;
  if (threads == 0) {
    threads = batch::default_job_count(nullptr);  // the cores this process may run on
  }
  int status = 0;
  if (!options.manifest.empty()) {
    Generalized generalized;
    status = count_with_manifest(options, sources, *counted, generalized);
    summary.generalized = generalized;
  } else if (!ranges) {
    status = count_in_order(sources, *counted);
  } else {
    status = count_in_ranges(sources, *counted, threads);
    if (status < 0) {
      counted.emplace(rule);  // an enrolment among the matching lines: counted again
      status = count_in_two_passes(sources, *counted, threads);
    }
  }
  if (status != 0) {
    return status;
  }
  const ScoreTable& table = counted->table();
  summary.tally = counted->tally();
  summary.distinct_scores = distinct_scores(table);
  summary.rates = rates_of(table);
  summary.histogram = histogram_of(table);
  if (summary.generalized.has_value()) {
    Generalized& generalized = *summary.generalized;
    generalized.rates =
        rates_of(table, generalized.mated_without_score, generalized.non_mated_without_score);
  }
  return write_outputs(options, summary, table);
}

}  // namespace qor4::eval
