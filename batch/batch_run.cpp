#include "batch_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "journal.h"
#include "line_runner.h"
#include "manifest.h"
#include "messages.h"
#include "progress.h"
#include "status_output.h"
#include "stop_signals.h"
#include "sys_io.h"
#include "table_facts.h"

namespace qor4::batch {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitTrouble = 2;
constexpr int kStandardError = 2;
// Lines read and measured ahead at a time: bounds memory whatever the manifest's length.
constexpr std::size_t kChunkLines = 8192;
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

// The lines of the manifest read ahead at a time, each parsed once into the paths it runs with.
struct Chunk {
  std::string bytes;                   // each line followed by a NUL
  std::vector<std::size_t> starts;     // where each line starts in `bytes`
  std::vector<std::uint64_t> offsets;  // where each line starts in the manifest
  std::vector<RunLine> lines;
};

// more: the chunk is full; paused: the input paused (the lines read so far run before it is
// waited for); stopped: a stop signal came while it was waited for.
enum class ChunkRead : std::uint8_t { more, paused, last, failed, stopped };

ChunkRead read_chunk(ManifestReader& reader, Chunk& chunk) {
  chunk.bytes.clear();
  chunk.starts.clear();
  chunk.offsets.clear();
  chunk.lines.clear();
  ChunkRead result = ChunkRead::more;
  while (chunk.starts.size() < kChunkLines && chunk.bytes.size() < kChunkBytes) {
    std::string_view line;
    const std::uint64_t offset = reader.offset();
    const ManifestReader::Next next = reader.next(line);
    if (next == ManifestReader::Next::read_failed) {
      return ChunkRead::failed;
    }
    if (next != ManifestReader::Next::line) {
      result = next == ManifestReader::Next::end      ? ChunkRead::last
               : next == ManifestReader::Next::paused ? ChunkRead::paused
                                                      : ChunkRead::stopped;
      break;
    }
    chunk.starts.push_back(chunk.bytes.size());
    chunk.offsets.push_back(offset);
    chunk.bytes.append(line);
    chunk.bytes.push_back('\0');
  }
  // Parsed once every line is in place: the paths point into `bytes`.
  const std::span<char> all(chunk.bytes);
  for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
    const std::size_t stop = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : all.size();
    chunk.lines.push_back(parse_run_line(all.subspan(chunk.starts[i], stop - chunk.starts[i])));
  }
  return result;
}

// The message for a failure of the batch itself.
std::string failure_text(const LineResult& result, const BatchOptions& options) {
  if (result.failure == BatchFailure::journal) {
    return failed("cannot write the journal " + options.journal, result.saved_errno);
  }
  return failed("cannot write standard output", result.saved_errno);
}

// One batch run: the manifest, the journal, the line runner and where the lines have got to.
class BatchRun {
 public:
  BatchRun(const BatchOptions& options, StopSignals& signals, const ManifestFile& manifest,
           Journal& journal)
      : options_(options),
        signals_(signals),
        manifest_(manifest),
        journal_(journal),
        runner_(options.jobs, journal.is_open() ? &journal : nullptr, output_),
        reader_(manifest.fd(), can_pause(manifest.fd()) ? &signals : nullptr) {}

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
      return kExitDone;
    }
    Progress progress(lines_to_show(manifest_.fd()));
    progress.starting_at(line_number_);
    first_line_ = line_number_ + 1;
    Chunk chunk;
    for (;;) {
      const ChunkRead read = read_chunk(reader_, chunk);
      if (read == ChunkRead::failed) {
        complain(failed("cannot read the manifest " + options_.manifest, errno));
        return kExitTrouble;
      }
      if (!run_chunk(chunk, progress)) {
        return kExitTrouble;
      }
      if (read == ChunkRead::stopped) {
        stop();
      }
      if (read == ChunkRead::last) {
        break;
      }
    }
    if (journal_.is_open() && !write_finished()) {
      return kExitTrouble;
    }
    progress.update(line_number_, true);
    return kExitDone;
  }

  // With --resume and a journal that holds a record: continues at the recorded line.
  bool resume(bool& finished) {
    if (!options_.resume || !journal_.is_open() || !journal_.latest(resumed_)) {
      return true;
    }
    if (!reader_.skip_to(resumed_.manifest_offset)) {
      if (signals_.requested() != 0) {
        stop();
      }
      complain("the journal " + options_.journal + " does not belong to the manifest " +
               options_.manifest);
      return false;
    }
    finished = resumed_.kind == JournalRecord::Kind::finished;
    line_number_ = resumed_.line - 1;
    replayed_ = Measurement{resumed_.image_status, resumed_.level};
    return true;
  }

  bool run_chunk(const Chunk& chunk, Progress& progress) {
    runner_.measure_ahead(chunk.lines);
    for (std::size_t i = 0; i < chunk.lines.size(); ++i) {
      if (signals_.requested() != 0) {
        stop();
      }
      if (!run_one(chunk.lines[i], chunk.offsets[i])) {
        return false;
      }
      progress.update(line_number_);
    }
    // The lines of a chunk are written before the next chunk's images are measured ahead.
    runner_.write_gathered();
    return flush_output();
  }

  bool run_one(const RunLine& line, std::uint64_t offset) {
    ++line_number_;
    if (replayed_.has_value() && line.well_formed) {
      // The line a kill may have stopped part way: its log goes back to the size recorded.
      restore_log(line.paths.outputfile, resumed_.log_size);
    }
    const LineResult result =
        runner_.run_line(line, line_number_, offset, replayed_.has_value() ? &*replayed_ : nullptr);
    replayed_.reset();
    if (result.failure != BatchFailure::none) {
      complain(failure_text(result, options_));
      return false;
    }
    if (!result.status_held) {
      output_.add(line_number_, result.status);
    }
    // The first status goes out at once, so that an output that cannot be written stops the
    // batch after one line; later ones go out in blocks.
    const bool first = line_number_ == first_line_;
    if (first) {
      runner_.write_gathered();
    }
    return !(output_.full() || first) || flush_output();
  }

  // A stop signal came: the statuses of the lines done go out, and the batch ends by the signal.
  [[noreturn]] void stop() {
    runner_.write_gathered();
    static_cast<void>(output_.flush());
    stop_by_signal(signals_.requested());
  }

  // Memory ran out in a line before its first effect (or between chunks): what the lines before
  // settled is written and printed, and the batch ends.
  int out_of_memory() {
    runner_.write_gathered();
    static_cast<void>(output_.flush());
    constexpr std::string_view kText =
        "qor4_batch: out of memory: the batch stops after the lines whose statuses are printed\n";
    static_cast<void>(sys::write_all(kStandardError, kText.data(), kText.size()));
    return kExitTrouble;
  }

  bool flush_output() {
    const int error = output_.flush();
    if (error != 0) {
      complain(failed("cannot write standard output", error));
      return false;
    }
    return true;
  }

  bool write_finished() {
    JournalRecord finished;
    finished.kind = JournalRecord::Kind::finished;
    finished.line = line_number_;
    finished.manifest_offset = reader_.offset();
    if (!journal_.write(finished)) {
      complain(failed("cannot write the journal " + options_.journal, errno));
      return false;
    }
    return true;
  }

  const BatchOptions& options_;
  StopSignals& signals_;
  const ManifestFile& manifest_;
  Journal& journal_;
  StatusOutput output_;
  LineRunner runner_;
  ManifestReader reader_;
  std::uint64_t line_number_ = 0;
  std::uint64_t first_line_ = 1;
  std::optional<Measurement> replayed_;
  JournalRecord resumed_;
};

}  // namespace

int run_batch(const BatchOptions& options) {
  StopSignals signals;
  ManifestFile manifest;
  if (!manifest.open(options.manifest)) {
    return kExitTrouble;
  }
  Journal journal;
  if (!options.journal.empty() && !journal.open(options.journal.c_str(), options.resume)) {
    complain(failed("cannot open the journal " + options.journal, errno));
    return kExitTrouble;
  }
  BatchRun run(options, signals, manifest, journal);
  return run.run();
}

}  // namespace qor4::batch
