#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "batch/chunk.h"
#include "batch/file_role.h"
#include "batch/journal.h"
#include "batch/line_runner.h"
#include "batch/manifest_file.h"
#include "batch/messages.h"
#include "batch/own_descriptors.h"
#include "batch/policy.h"
#include "batch/progress.h"
#include "batch/reasons.h"
#include "batch/report_file_uses.h"
#include "batch/run_report.h"
#include "batch/status_output.h"
#include "batch/stop_signals.h"
#include "batch/table_facts.h"
#include "manifest/manifest.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// Calls one of the runner's ends (of a round, of a chunk's preparation) when it goes out of
// scope, however the function returns.
template <void (LineRunner::*End)()>
class RunnerEnd {
 public:
  explicit RunnerEnd(LineRunner& runner) : runner_(runner) {}
  RunnerEnd(const RunnerEnd&) = delete;
  RunnerEnd& operator=(const RunnerEnd&) = delete;
  ~RunnerEnd() { (runner_.*End)(); }

 private:
  LineRunner& runner_;
};
using RoundEnd = RunnerEnd<&LineRunner::end_ahead>;
using PreparingEnd = RunnerEnd<&LineRunner::finish_preparing>;

// What a failed flush of the statuses could not write.
std::string output_text(StatusOutput::Target target, const BatchOptions& options) {
  switch (target) {
    case StatusOutput::Target::status_file:
      return "cannot write the status file " + options.status_file;
    case StatusOutput::Target::explain_file:
      return "cannot write the explain file " + options.explain;
    case StatusOutput::Target::standard_output:
      break;
  }
  return "cannot write standard output";
}

// The message for a failure of the batch itself.
std::string failure_text(const LineResult& result, std::uint64_t line, const BatchOptions& options,
                         StatusOutput::Target target) {
  if (result.failure == BatchFailure::journal) {
    return failed("cannot write the journal " + options.journal, result.saved_errno);
  }
  if (result.failure == BatchFailure::writes_journal ||
      result.failure == BatchFailure::writes_status_file ||
      result.failure == BatchFailure::writes_explain_file ||
      result.failure == BatchFailure::writes_manifest) {
    const std::string file =
        result.failure == BatchFailure::writes_journal       ? "journal " + options.journal
        : result.failure == BatchFailure::writes_status_file ? "status file " + options.status_file
        : result.failure == BatchFailure::writes_manifest    ? "manifest " + options.manifest
                                                             : "explain file " + options.explain;
    return writes_own_file_text(line, file, result.failed_role);
  }
  if (result.failure == BatchFailure::reads_status_file ||
      result.failure == BatchFailure::reads_explain_file) {
    const std::string file = result.failure == BatchFailure::reads_status_file
                                 ? "status file " + options.status_file
                                 : "explain file " + options.explain;
    return "line " + std::to_string(line) + " names the " + file + " as its " +
           role_name(result.failed_role) + ": stopped before it";
  }
  return failed(output_text(target, options), result.saved_errno);
}

// The status file or the explain file, when asked for (emptied later, once it is known not to be
// the manifest or the journal). -1 when not asked for; false, with a message, when it cannot be
// opened.
bool open_report_file(const std::string& path, const char* what, int& fd) {
  if (path.empty()) {
    return true;
  }
  // A descriptor the batch opened itself (the manifest, or a closed standard output made open on
  // /dev/null) is none the batch was started with: such a path names no file for it either.
  if (names_own_descriptor(path.c_str())) {
    complain(failed(std::string("cannot open the ") + what + " " + path, ENOENT));
    return false;
  }
  constexpr mode_t kMode = 0666;
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
  fd = sys::open_with_flags(path.c_str(), flags, kMode);
  if (fd < 0) {
    complain(failed(std::string("cannot open the ") + what + " " + path, errno));
    return false;
  }
  return true;
}

// Neither the status file nor the explain file may be the manifest or the journal (it would be
// emptied or written into); a run from the top empties them. With a journal they are kept as the
// logs are: a fresh journal records which they are and a resume must name the same ones.
bool prepare_report_files(const BatchOptions& options, const ManifestFile& manifest,
                          Journal& journal, int status_fd, int explain_fd) {
  std::optional<FileKey> status_key;
  std::optional<FileKey> explain_key;
  struct stat manifest_file {};
  if (!key_of_descriptor(status_fd, status_key) || !key_of_descriptor(explain_fd, explain_key) ||
      sys::file_status(manifest.fd(), manifest_file) != 0) {
    complain(failed("cannot look at the status or explain file", errno));
    return false;
  }
  const auto is_taken = [&](const std::optional<FileKey>& key) {
    return key == key_of(manifest_file) || (journal.is_open() && key == journal.key());
  };
  if (is_taken(status_key) || is_taken(explain_key)) {
    complain("the status file and the explain file cannot be the manifest or the journal");
    return false;
  }
  if (!options.resume && (!cut_regular_file(status_fd, 0) || !cut_regular_file(explain_fd, 0))) {
    complain(failed("cannot empty the status or explain file", errno));
    return false;
  }
  const auto inode = [](const std::optional<FileKey>& key) {
    return key ? static_cast<std::uint64_t>(key->inode) : std::uint64_t{0};
  };
  const ReportFileInodes files{inode(status_key), inode(explain_key)};
  if (journal.is_open() && !journal.record_report_files(files)) {
    complain(options.resume
                 ? "the journal " + options.journal +
                       " was recorded with another status file or explain file (or none): a "
                       "resume names the same --status-file and --explain"
                 : failed("cannot write the journal " + options.journal, errno));
    return false;
  }
  return true;
}

// What each line is checked against (line_runner.h): the manifest, which no line may write, and,
// with a status or explain file, whether each line's reads are looked at as it runs. A manifest
// that is a regular file (not standard input, whose lines may start part way in) has every line
// looked at here, before the status and explain files are opened: false, with a message, when a
// line names one of them (or the manifest cannot be read).
bool check_report_file_uses(const BatchOptions& options, int manifest_fd, LineChecks& checks) {
  struct stat manifest {};
  if (sys::file_status(manifest_fd, manifest) != 0) {
    return true;  // no key: no line is found to write it
  }
  checks.manifest = key_of(manifest);
  if (options.status_file.empty() && options.explain.empty()) {
    return true;
  }
  if (!S_ISREG(manifest.st_mode) || options.manifest == "-") {
    checks.reads = true;
    return true;
  }
  ReportFileUse found;
  if (!find_report_file_use(manifest_fd, options.status_file, options.explain, found)) {
    complain(failed("cannot read the manifest " + options.manifest, errno));
    return false;
  }
  if (found.line != 0) {
    complain("line " + std::to_string(found.line) + " names the " +
             (found.status_file ? "status file " + options.status_file
                                : "explain file " + options.explain) +
             " as its " + role_name(found.role) + ": nothing was run");
    return false;
  }
  return true;
}

// Closes a descriptor of the batch's own when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) {
      static_cast<void>(sys::close(fd));
    }
  }
};

// One batch run: the manifest, the journal, the line runner and where the lines have got to.
class BatchRun {
 public:
  BatchRun(const BatchOptions& options, const Policy& policy, StopSignals& signals,
           const ManifestFile& manifest, Journal& journal, StatusFiles files,
           const LineChecks& checks)
      : options_(options),
        policy_(policy),
        signals_(signals),
        manifest_(manifest),
        journal_(journal),
        report_(!options.explain.empty()),
        output_(report_, files),
        runner_(policy, journal, output_, checks),
        pauses_(can_pause(manifest.fd())),
        reader_(manifest.fd(), pauses_ ? &signals : nullptr) {}

  int run() {
    try {
      return run_lines();
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
  }

 private:
  // A manifest that is not a regular file may pause: its lines are run when it does, and a stop
  // signal is waited for together with its input.
  static bool can_pause(int fd) {
    struct stat file {};
    return sys::file_status(fd, file) != 0 || !S_ISREG(file.st_mode);
  }

  int run_lines() {
    if (!load_tables(options_.tables, options_.manifest, manifest_.fd(), runner_.facts())) {
      return kExitTrouble;
    }
    bool finished = false;
    if (!resume(finished)) {
      return kExitTrouble;
    }
    if (finished) {
      return exit_status();
    }
    const bool shown = progress_shown(options_.progress);
    Progress progress(shown ? lines_to_show(manifest_.fd()) : 0, report_.counts(), shown);
    progress.starting_at(line_number_);
    if (!run_chunks(progress)) {
      return kExitTrouble;
    }
    if (policy_.records_lines && !write_finished()) {
      return kExitTrouble;
    }
    progress.update(line_number_, true);
    return exit_status();
  }

  // Reads the next chunk into `chunk` and prepares it before it returns.
  ChunkRead read_and_prepare(Chunk& chunk) {
    const ChunkRead read = read_chunk(reader_, policy_.records_lines ? &identity_ : nullptr, chunk);
    if (read != ChunkRead::failed) {
      runner_.prepare(chunk);
    }
    return read;
  }

  // Runs the manifest's chunks in turn. Two are held: while the lines of one run, the next of a
  // manifest that does not pause is read and prepared on the preparing threads (with a journal
  // each chunk is read after the lines before, as the manifest's hash follows them). False, with
  // a message, when the batch ends in trouble.
  bool run_chunks(Progress& progress) {
    std::array<Chunk, 2> chunks;
    std::size_t current = 0;
    ChunkRead read = read_and_prepare(chunks[0]);
    for (;;) {
      if (read == ChunkRead::failed) {
        complain(failed("cannot read the manifest " + options_.manifest, errno));
        return false;
      }
      const Chunk& chunk = chunks.at(current);
      Chunk& next = chunks.at(1 - current);
      // However this returns, the preparing threads let go of the next chunk first.
      const PreparingEnd preparing_end(runner_);
      std::optional<ChunkRead> next_read;
      int read_error = 0;  // the errno of a read ahead that failed, for its message
      if (read == ChunkRead::more && !pauses_ && !policy_.records_lines) {
        next_read = read_chunk(reader_, nullptr, next);
        read_error = errno;
        if (*next_read != ChunkRead::failed) {
          runner_.start_preparing(next);
        }
      }
      if (!run_chunk(chunk, progress)) {
        return false;
      }
      if (read == ChunkRead::stopped) {
        stop();
      }
      if (read == ChunkRead::last) {
        return true;
      }
      runner_.finish_preparing();
      errno = read_error;
      read = next_read.has_value() ? *next_read : read_and_prepare(next);
      current = 1 - current;
    }
  }

  // 0 when every run line ended 0; else 5, with the summary on standard error.
  int exit_status() const {
    const std::string summary = report_.summary();
    if (summary.empty()) {
      return kExitDone;
    }
    static_cast<void>(sys::write_all(kStandardError, summary.data(), summary.size()));
    return kExitLinesFailed;
  }

  // With --resume and a journal that holds a record: continues at the recorded line, once the
  // manifest's bytes through it hash as recorded (nothing is cut or run before).
  // The status and explain files go back to what they held before the recorded line, and the
  // counts for the exit status and the summary start from what the lines before it had.
  bool resume(bool& finished) {
    if (!options_.resume || !policy_.records_lines) {
      return true;
    }
    if (!journal_.latest(resumed_)) {
      return cut_report_files(0, 0);  // nothing recorded: the batch starts at the top
    }
    if (!reach_recorded_line()) {
      complain("the journal " + options_.journal + " does not belong to the manifest " +
               options_.manifest + " (its bytes differ from those the journal recorded)");
      return false;
    }
    if (!cut_report_files(resumed_.status_file_size, resumed_.explain_file_size)) {
      return false;
    }
    report_.resume_from(resumed_.counts, resumed_.first_failures);
    finished = resumed_.kind == JournalRecord::Kind::finished;
    line_number_ = resumed_.line - 1;
    replayed_ = Measurement{resumed_.image_status, resumed_.level};
    return true;
  }

  bool cut_report_files(std::int64_t status_file, std::int64_t explain_file) {
    if (output_.cut_back_files(status_file, explain_file)) {
      return true;
    }
    const bool status = output_.failed_target() == StatusOutput::Target::status_file;
    complain(failed("cannot cut the " + std::string(status ? "status file " : "explain file ") +
                        (status ? options_.status_file : options_.explain) +
                        " back to the size the journal recorded",
                    errno));
    return false;
  }

  // The next whole line of the manifest, waited for through the pauses of a pipe; a stop signal
  // ends the batch.
  ManifestReader::Next next_line(std::string_view& line) {
    ManifestReader::Next next = reader_.next(line);
    while (next == ManifestReader::Next::paused) {
      next = reader_.next(line);
    }
    if (next == ManifestReader::Next::stopped) {
      stop();
    }
    return next;
  }

  // Reads the manifest up to the recorded line, which is read and given back, or to its recorded
  // end; true when that line starts where recorded and the bytes hash as recorded.
  bool reach_recorded_line() {
    const bool finished = resumed_.kind == JournalRecord::Kind::finished;
    std::string_view line;
    while (reader_.offset() < resumed_.manifest_offset) {
      const std::uint64_t before = reader_.offset();
      if (next_line(line) != ManifestReader::Next::line) {
        return false;
      }
      add_to_identity(identity_, line, reader_.offset() - before);
    }
    if (reader_.offset() != resumed_.manifest_offset) {
      return false;
    }
    if (finished) {
      return identity_.hash == resumed_.manifest_hash;
    }
    ManifestIdentity through = identity_;
    if (next_line(line) != ManifestReader::Next::line) {
      return false;
    }
    add_to_identity(through, line, reader_.offset() - resumed_.manifest_offset);
    reader_.unread();
    return through.hash == resumed_.manifest_hash;
  }

  bool run_chunk(const Chunk& chunk, Progress& progress) {
    runner_.start_round(chunk);
    // The threads read the chunk's lines until its round ends, however this returns: the chunk
    // is read again, or freed, after it.
    const RoundEnd round_end(runner_);
    for (std::size_t i = 0; i < chunk.lines.size(); ++i) {
      if (signals_.requested() != 0) {
        stop();
      }
      const ManifestPlace place{line_number_ + 1, chunk.offsets[i],
                                chunk.hashes.empty() ? 0 : chunk.hashes[i], i};
      if (!run_one(chunk.lines[i], place)) {
        return false;
      }
      progress.update(line_number_);
    }
    // The lines of a chunk are written before the next chunk's images are measured ahead.
    return settle();
  }

  bool run_one(const RunLine& line, const ManifestPlace& place) {
    ++line_number_;
    if (is_passed_over(line.kind)) {
      return true;  // an empty line or a comment: no run, no status
    }
    if (line.ends_in_cr && !warned_of_cr_) {
      warned_of_cr_ = true;
      complain("line " + std::to_string(line_number_) +
               " ends in CR LF: the CR is run as written, as the last byte of the log's name (" +
               printable(line.paths.outputfile) + "); write the manifest with LF line ends");
    }
    output_.running(line);
    // The line a kill may have stopped part way: its log goes back to the size recorded.
    if (replayed_.has_value() && line.well_formed && !names_own_descriptor(line.paths.outputfile) &&
        !restore(line.paths.outputfile)) {
      return false;
    }
    const LineResult result =
        runner_.run_line(line, place, replayed_.has_value() ? &*replayed_ : nullptr);
    replayed_.reset();
    if (result.failure != BatchFailure::none) {
      // The statuses of the lines before go out with the message.
      static_cast<void>(runner_.settle());
      complain(failure_text(result, line_number_, options_, output_.failed_target()));
      return false;
    }
    if (!result.status_held) {
      output_.add(Verdict{line_number_, &line, result});
    }
    // The first status goes out at once, so that an output that cannot be written stops the
    // batch after one line; later ones go out in blocks.
    if (!printed_any_) {
      printed_any_ = true;
      return settle();
    }
    return !output_.full() || flush_output();
  }

  // The line a kill may have stopped part way: its log goes back to the size recorded. A cut
  // that cannot be made leaves the resume inexact: the batch stops.
  bool restore(const char* log) const {
    const LogRestore restored = restore_log(log, resumed_.log_size);
    const std::string what = "the log " + std::string(log) + " back to " +
                             std::to_string(std::max<std::int64_t>(resumed_.log_size, 0)) +
                             " bytes";
    if (restored == LogRestore::cut_failed) {
      complain(failed("cannot cut " + what, errno));
    } else if (restored == LogRestore::other_size) {
      complain("cannot cut " + what + ": it has another size after the cut");
    }
    return restored == LogRestore::done;
  }

  // A stop signal came: the statuses of the lines done go out, and the batch ends by the signal.
  [[noreturn]] void stop() {
    runner_.end_ahead();  // no more templates are written ahead of their lines
    static_cast<void>(runner_.settle());
    stop_by_signal(signals_.requested());
  }

  // Memory ran out in a line before its first effect (or between chunks): what the lines before
  // settled is written and printed, and the batch ends.
  int out_of_memory() {
    static_cast<void>(runner_.settle());
    constexpr std::string_view kText =
        "qor4_batch: out of memory: the batch stops after the lines whose statuses are printed\n";
    static_cast<void>(sys::write_all(kStandardError, kText.data(), kText.size()));
    return kExitTrouble;
  }

  // The statuses written (after the gathered log lines, with settle); false, with a message,
  // when their output cannot be written.
  bool flush_output() { return output_written(output_.flush()); }
  bool settle() { return output_written(runner_.settle()); }
  bool output_written(int error) {
    if (error != 0) {
      complain(failed(output_text(output_.failed_target(), options_), error));
      return false;
    }
    return true;
  }

  bool write_finished() {
    JournalRecord finished;
    finished.kind = JournalRecord::Kind::finished;
    finished.line = line_number_;
    finished.manifest_offset = reader_.offset();
    finished.manifest_hash = identity_.hash;
    if (!flush_output()) {
      return false;
    }
    if (!note_output(output_, finished)) {
      complain(failed("cannot look at the status or explain file", errno));
      return false;
    }
    if (!journal_.write(finished)) {
      complain(failed("cannot write the journal " + options_.journal, errno));
      return false;
    }
    return true;
  }

  const BatchOptions& options_;
  const Policy policy_;
  StopSignals& signals_;
  const ManifestFile& manifest_;
  Journal& journal_;
  RunReport report_;
  StatusOutput output_;
  LineRunner runner_;
  bool pauses_;  // the manifest may pause (not a regular file)
  ManifestReader reader_;
  std::uint64_t line_number_ = 0;
  bool printed_any_ = false;
  bool warned_of_cr_ = false;
  std::optional<Measurement> replayed_;
  JournalRecord resumed_;
  ManifestIdentity identity_;  // of the manifest's bytes read so far, with a journal
};

}  // namespace

int run_batch(const BatchOptions& options) {
  // Statuses with nowhere to go: the batch does not run a line whose status would be lost.
  const bool standard_output = sys::is_writable_descriptor(kStandardOutput);
  if (!standard_output && options.status_file.empty()) {
    complain(failed("cannot write standard output", EBADF) +
             " (it is closed, and no --status-file takes the statuses)");
    return kExitTrouble;
  }
  StopSignals signals;
  ManifestFile manifest;
  if (!manifest.open(options.manifest)) {
    return kExitTrouble;
  }
  LineChecks checks;
  if (!check_report_file_uses(options, manifest.fd(), checks)) {
    return kExitTrouble;
  }
  Journal journal;
  if (!options.journal.empty()) {
    struct stat file {};
    const bool known = sys::file_status(manifest.fd(), file) == 0;
    const FileKey manifest_key = key_of(file);
    const Journal::Opened opened =
        journal.open(options.journal.c_str(), options.resume, known ? &manifest_key : nullptr);
    if (!opened.warning.empty()) {
      complain(opened.warning);
    }
    if (!opened.ok) {
      complain(opened.problem);
      return kExitTrouble;
    }
  }
  OwnedFd status_file;
  OwnedFd explain_file;
  if (!open_report_file(options.status_file, "status file", status_file.fd) ||
      !open_report_file(options.explain, "explain file", explain_file.fd) ||
      !prepare_report_files(options, manifest, journal, status_file.fd, explain_file.fd)) {
    return kExitTrouble;
  }
  BatchRun run(options, policy_of(options), signals, manifest, journal,
               StatusFiles{status_file.fd, explain_file.fd, standard_output ? kStandardOutput : -1},
               checks);
  return run.run();
}

}  // namespace qor4::batch
