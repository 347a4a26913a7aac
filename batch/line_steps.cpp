#include "batch/line_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "batch/file_role.h"
#include "batch/own_descriptors.h"
#include "enroll/enrolment.h"
#include "match/matching.h"
#include "shared/image_measure.h"
#include "shared/run_steps.h"
#include "shared/sys_io.h"
#include "shared/template_record.h"

namespace qor4::batch {

namespace {

// The batch's steps for one line. Each step that looks at the filesystem (or has an effect) does
// so through the appender's after_group (open_after_group for a step that opens a file), so that
// it sees the log lines before it as written; a failing step leaves its file's role and errno for
// the line's result. Each step first decides whether its path names one of the batch's own
// descriptors (names_own_descriptor): such a path is opened nowhere, as in a process where that
// descriptor does not exist.
class CachingSteps {
 public:
  CachingSteps(LineState& state, const RunPaths& paths, const ManifestPlace& place,
               const Measurement* replayed)
      : state_(state), paths_(paths), place_(place), replayed_(replayed) {}

  ExitStatus configuration() {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.configfile)) {
      return absent(ExitStatus::config_unreadable, FileRole::configuration);
    }
    std::optional<std::string>& known = state_.known_configuration;
    if (known.has_value() && *known == paths_.configfile) {
      return ExitStatus::ok;
    }
    if (facts().configurations.contains(paths_.configfile)) {
      known = paths_.configfile;
      return ExitStatus::ok;
    }
    const ExitStatus status =
        state_.appender.open_after_group([this] { return open_configuration(); });
    return noted(status, FileRole::configuration);
  }

  ExitStatus image(GrayLevel& level) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (replayed_ != nullptr) {
      measured_ = *replayed_;
    } else if (names_own_descriptor(paths_.imagefile)) {
      return absent(ExitStatus::image_unopenable, FileRole::image);
    } else if (!known_image() && !state_.ahead.take(paths_.imagefile, measured_)) {
      const ExitStatus opened = state_.appender.open_after_group([this] { return open_image(); });
      if (opened != ExitStatus::ok) {
        return noted(opened, FileRole::image);
      }
    }
    level = measured_.level;
    result_.reader_status = measured_.status;
    return noted(exit_status_of_image(measured_.status), FileRole::image);
  }

  ExitStatus stored_template(float& value) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.templatefile)) {
      return absent(ExitStatus::template_unreadable, FileRole::template_file);
    }
    const auto found = facts().templates.find(paths_.templatefile);
    if (found != facts().templates.end() && facts().holds(found->second)) {
      if (found->second.missing) {
        errno = ENOENT;  // what its open gave, and gives again
        return noted(ExitStatus::template_unreadable, FileRole::template_file);
      }
      value = found->second.value;
      return ExitStatus::ok;
    }
    // A regular file that is not the gathered lines' log is read before they are written.
    struct stat file {};
    const bool regular = sys::path_status(paths_.templatefile, file) == 0 && S_ISREG(file.st_mode);
    const auto read = [&] { return open_template(value, regular ? &file : nullptr); };
    const ExitStatus status = regular && !state_.appender.gathers_into(key_of(file))
                                  ? state_.appender.open_beside_group(read)
                                  : state_.appender.open_after_group(read);
    return noted(status, FileRole::template_file);
  }

  // With a journal: every status before this line is out before its record, so that a resume
  // from the record runs again only this line and lines without effects, and loses no status.
  bool before_effects() {
    if (!state_.records_lines) {
      // Without a journal only the status and explain files can be the log (the journal's
      // record, below, looks at the log once for all three).
      const BatchFailure writes_own = names_own_descriptor(paths_.outputfile)
                                          ? BatchFailure::none
                                          : writes_batch_file(FileRole::log);
      return writes_own == BatchFailure::none || batch_failed(writes_own, FileRole::log, 0);
    }
    const int output_error = state_.output.flush();
    if (output_error != 0) {
      return batch_failed(BatchFailure::standard_output, FileRole::standard_output, output_error);
    }
    JournalRecord record;
    record.line = place_.number;
    record.manifest_offset = place_.offset;
    record.manifest_hash = place_.hash;
    // A log through one of the batch's own descriptors is never opened: nothing to cut back.
    record.log_size = kLogNotRegular;
    if (!names_own_descriptor(paths_.outputfile)) {
      FileKey log;
      record.log_size =
          state_.appender.after_group([&] { return log_size_for_journal(paths_.outputfile, log); });
      const BatchFailure writes_own = state_.own_files.written_as(log);
      if (writes_own != BatchFailure::none) {
        return batch_failed(writes_own, FileRole::log, 0);
      }
    }
    record.image_status = measured_.status;
    record.level = measured_.level;
    if (!note_output(state_.output, record)) {
      return batch_failed(BatchFailure::standard_output, FileRole::standard_output, errno);
    }
    if (!state_.journal.write(record)) {
      return batch_failed(BatchFailure::journal, FileRole::journal, errno);
    }
    return true;
  }

  ExitStatus new_template(float mean) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.templatefile)) {
      return absent(ExitStatus::template_unwritable, FileRole::template_file);
    }
    TemplateWrite ahead;
    if (state_.ahead.written_ahead(place_.in_chunk, mean, ahead)) {
      // Written on a measuring thread, as below; no line before used that file (chunk_plan.h).
      facts().may_create();
      errno = ahead.error;
      return noted(noted_write(ahead.status, mean, ahead.file), FileRole::template_file);
    }
    BatchFailure writes_own = writes_batch_file(FileRole::template_file);
    const auto known = facts().templates.find(paths_.templatefile);
    const bool regular = known != facts().templates.end() && !known->second.missing;
    if (regular && known->second.source.key == state_.own_files.manifest) {
      writes_own = BatchFailure::writes_manifest;  // an earlier line read it as a template
    }
    if (writes_own != BatchFailure::none) {
      // With a journal its record is written, but no effect: a resume stops here again. The
      // status ends the step order; the failure ends the batch.
      batch_failed(writes_own, FileRole::template_file, 0);
      return ExitStatus::template_unwritable;
    }
    // A template written or read before is known to be, or not to be, the gathered lines' log.
    // Any other is opened first and looked at through its descriptor (no second walk of its
    // folder): an open that does not cut changes no file's bytes, so the gathered lines are
    // written after it, and before the record only when they go to that very file.
    if (!regular) {
      return noted(state_.appender.open_beside_group([&] { return open_and_replace(mean); }),
                   FileRole::template_file);
    }
    const auto write = [&] { return replace_template(mean, std::nullopt); };
    const ExitStatus status = state_.appender.gathers_into(known->second.source.key)
                                  ? state_.appender.open_after_group(write)
                                  : state_.appender.open_beside_group(write);
    return noted(status, FileRole::template_file);
  }

  ExitStatus log_line(const LogLine& line) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.outputfile)) {
      return absent(ExitStatus::log_unopenable, FileRole::log);
    }
    const LogAppender::Appended appended =
        state_.appender.append(paths_.outputfile, line, place_.number);
    result_.status_held = appended.held;
    return noted(appended.status, FileRole::log);
  }

  // The line's result once its step order ended with `end`.
  LineResult result(const RunEnd& end) {
    result_.status = end.status;
    return result_;
  }

 private:
  FileFacts& facts() { return state_.facts; }

  // Checks the configuration as its program does; one that opened stays known when it is a regular
  // file or a folder (a pipe or a device may behave differently at the next open).
  ExitStatus open_configuration() {
    const ExitStatus status = check_configuration(paths_);
    const int error = errno;
    struct stat file {};
    if (status == ExitStatus::ok && sys::path_status(paths_.configfile, file) == 0 &&
        (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode))) {
      facts().change([&] { facts().configurations.emplace(paths_.configfile); });
    }
    errno = error;
    return status;
  }

  // Reads the template as its program does, remembering it when it is a regular file (`regular`:
  // the file its path named just before, null when that was no regular file) and remembering a
  // path whose open found no such file.
  ExitStatus open_template(float& value, const struct stat* regular) {
    const ExitStatus status = read_template(paths_.templatefile, value);
    const int error = errno;
    if (status == ExitStatus::ok && regular != nullptr) {
      facts().change([&] {
        facts().templates[paths_.templatefile] =
            FileFacts::Template{FactSource{true, key_of(*regular), {}, facts().now()}, value};
      });
    } else if (status != ExitStatus::ok && error == ENOENT) {
      facts().change([&] {
        facts().templates[paths_.templatefile] =
            FileFacts::Template{{}, 0.0F, true, facts().creations()};
      });
    }
    errno = error;
    return status;
  }

  // Writes the template as its program does; what was learnt about that file no longer holds,
  // and a regular file written whole holds the record just written (the bytes a read would give).
  // `before`: what stat said of the path just before, when it was looked at.
  ExitStatus replace_template(float mean, const std::optional<struct stat>& before) {
    facts().may_create();
    struct stat file {};
    const ExitStatus status =
        write_template(paths_.templatefile, mean, SignalsDuringWrite::held_by_caller, file,
                       before.has_value() ? &*before : nullptr);
    return noted_write(status, mean, file);
  }

  // The same for a template not known yet: opened as its program opens it, then the gathered
  // lines are written first when that file is their log (they may be the bytes it cuts).
  ExitStatus open_and_replace(float mean) {
    facts().may_create();
    struct stat file {};
    const int fd = sys::open_for_replacing(paths_.templatefile);
    if (fd < 0) {
      return noted_write(ExitStatus::template_unwritable, mean, file);
    }
    struct stat opened {};
    std::optional<struct stat> before;
    const bool seen = sys::file_status(fd, opened) == 0;
    if (seen && key_of(opened) == state_.own_files.manifest) {
      // The open changed nothing (the manifest exists, and it is not cut): no effect.
      static_cast<void>(sys::close(fd));
      errno = 0;
      batch_failed(BatchFailure::writes_manifest, FileRole::template_file, 0);
      return ExitStatus::template_unwritable;
    }
    if (seen && !state_.appender.gathers_into(key_of(opened))) {
      before = opened;
    } else {
      state_.appender.write_group();  // that file may be their log
    }
    const ExitStatus status = write_template_into(fd, mean, SignalsDuringWrite::held_by_caller,
                                                  file, before.has_value() ? &*before : nullptr);
    return noted_write(status, mean, file);
  }

  // Notes a template write's effect in the facts: `file` is the file as it was seen once written
  // (st_mode 0 when it was not seen).
  ExitStatus noted_write(ExitStatus status, float mean, const struct stat& file) {
    const int error = errno;
    if (file.st_mode == 0) {
      facts().written(paths_.templatefile);
    } else {
      facts().written(key_of(file));
      if (status == ExitStatus::ok && S_ISREG(file.st_mode)) {
        facts().change([&] {
          facts().templates[paths_.templatefile] =
              FileFacts::Template{FactSource{true, key_of(file), {}, facts().now()},
                                  decode_template(encode_template(mean))};
        });
      }
    }
    errno = error;
    return status;
  }

  // A regular file this batch has seen and not written since gives what it gave: the open that
  // succeeded then succeeds again, and the file holds the same bytes.
  bool known_image() {
    PathMap<FileFacts::Image>::value_type*& last = state_.last_image;
    if (last == nullptr || last->first != paths_.imagefile) {
      const auto found = facts().images.find(paths_.imagefile);
      if (found == facts().images.end()) {
        return false;
      }
      last = &*found;
    }
    if (!facts().holds(last->second.source)) {
      return false;
    }
    measured_ = last->second.measurement;
    return true;
  }

  // Opens and measures the image as its program does; a table's row that fits the file opened
  // stands for the measurement.
  ExitStatus open_image() {
    const int fd = sys::open_for_reading(paths_.imagefile);
    if (fd < 0) {
      return ExitStatus::image_unopenable;
    }
    struct stat file {};
    if (sys::file_status(fd, file) == 0 && S_ISREG(file.st_mode)) {
      const auto found = facts().images.find(paths_.imagefile);
      if (found != facts().images.end() && facts().holds(found->second.source, &file)) {
        measured_ = found->second.measurement;
        facts().change([&] {
          found->second.source.seen = true;
          found->second.source.key = key_of(file);
          found->second.source.looked_up_at = SIZE_MAX;  // its last write is looked up anew
        });
      } else {
        measured_ = measure_image_file(fd, state_.ahead.caller_workspace());
        facts().change([&] {
          facts().images[paths_.imagefile] = FileFacts::Image{
              FactSource{true, key_of(file), stamp_of(file), facts().now()}, measured_};
        });
      }
    } else {
      measured_ = measure_image_file(fd, state_.ahead.caller_workspace());
    }
    static_cast<void>(sys::close(fd));
    return ExitStatus::ok;
  }

  // A step whose file does not exist for the line: one of the batch's own descriptors.
  ExitStatus absent(ExitStatus status, FileRole role) {
    errno = ENOENT;
    return noted(status, role);
  }

  // Which of the batch's own files (the journal, the status file, the explain file, the manifest)
  // the line's log or template (`role`) is. Looks at the filesystem when there is a journal, a
  // status file or an explain file; else only at a log that is not kept open, for whether it is
  // the manifest (a template is looked at once opened: open_and_replace).
  BatchFailure writes_batch_file(FileRole role) {
    const char* path = path_in_role(paths_, role);
    const OwnFiles& own = state_.own_files;
    if (!state_.records_lines && !own.has_report_files()) {
      if (role != FileRole::log || !own.manifest.has_value()) {
        return BatchFailure::none;
      }
      std::optional<FileKey> log = state_.appender.open_log_key(path);
      struct stat file {};
      if (!log.has_value() && sys::path_status(path, file) == 0) {
        log = key_of(file);
      }
      return log == own.manifest ? BatchFailure::writes_manifest : BatchFailure::none;
    }
    struct stat file {};
    if (!state_.appender.after_group([&] { return sys::path_status(path, file) == 0; })) {
      return BatchFailure::none;
    }
    return own.written_as(key_of(file));
  }

  ExitStatus noted(ExitStatus status, FileRole role) {
    if (status != ExitStatus::ok) {
      result_.failed_role = role;
      result_.saved_errno = errno;
    }
    return status;
  }

  bool batch_failed(BatchFailure failure, FileRole role, int error) {
    result_.failure = failure;
    result_.failed_role = role;
    result_.saved_errno = error;
    return false;
  }

  LineState& state_;
  const RunPaths& paths_;
  const ManifestPlace& place_;
  const Measurement* replayed_;
  Measurement measured_;
  LineResult result_;
};

}  // namespace

bool note_output(const StatusOutput& output, JournalRecord& record) {
  record.counts = output.report().counts();
  record.first_failures = output.report().first_failures();
  return output.file_sizes(record.status_file_size, record.explain_file_size);
}

bool take_known_matching(LineState& state, const RunLine& line, const ManifestPlace& place,
                         const KnownMatching& known, bool same_log, std::string_view bytes,
                         LineResult& result) {
  // The facts it was made from, unchanged and still holding: the steps would answer from them.
  // Known matchings are made only without a journal and without a status or explain file
  // (LineRunner), where the manifest is the one file of the batch's own that a log may be
  // (CachingSteps::writes_batch_file), and a kept log never is: the line that named it first was
  // refused before it opened.
  const FileFacts& facts = state.facts;
  if (known.image->source.learnt_at != known.image_learnt_at || !facts.holds(known.image->source) ||
      known.stored->missing || known.stored->source.learnt_at != known.template_learnt_at ||
      !facts.holds(*known.stored)) {
    return false;
  }
  errno = 0;  // a failure without an errno of its own is not given a stale one
  const std::optional<LogAppender::Appended> appended =
      state.appender.append_known(line.paths.outputfile, same_log, bytes, place.number);
  if (!appended.has_value()) {
    return false;
  }
  result = LineResult{};
  result.status = appended->status;
  result.status_held = appended->held;
  result.reader_status = known.image->measurement.status;
  if (appended->status != ExitStatus::ok) {
    result.failed_role = FileRole::log;
    result.saved_errno = errno;
  }
  return true;
}

LineResult run_steps(LineState& state, const RunLine& line, const ManifestPlace& place,
                     const Measurement* replayed) {
  CachingSteps steps(state, line.paths, place, replayed);
  const RunEnd end = line.verb == Verb::enroll ? run_enrolment(line.paths, steps)
                                               : run_matching(line.paths, steps);
  return steps.result(end);
}

}  // namespace qor4::batch
