#include "line_runner.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "enrolment.h"
#include "image_measure.h"
#include "matching.h"
#include "own_descriptors.h"
#include "run_steps.h"
#include "sys_io.h"
#include "template_record.h"

namespace qor4::batch {

// The batch's steps for one line. Each step that looks at the filesystem (or has an effect) does
// so through the appender's after_group (open_after_group for a step that opens a file), so that
// it sees the log lines before it as written; a failing step leaves its file's role and errno for
// the line's result. Each step first decides whether its path names one of the batch's own
// descriptors (names_own_descriptor): such a path is opened nowhere, as in a process where that
// descriptor does not exist.
class CachingSteps {
 public:
  CachingSteps(LineRunner& runner, const RunPaths& paths, const ManifestPlace& place,
               const Measurement* replayed)
      : runner_(runner), paths_(paths), place_(place), replayed_(replayed) {}

  ExitStatus configuration() {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.configfile)) {
      return absent(ExitStatus::config_unreadable, FileRole::configuration);
    }
    std::optional<std::string>& known = runner_.known_configuration_;
    if (known.has_value() && *known == paths_.configfile) {
      return ExitStatus::ok;
    }
    if (facts().configurations.contains(paths_.configfile)) {
      known = paths_.configfile;
      return ExitStatus::ok;
    }
    const ExitStatus status =
        runner_.appender_.open_after_group([this] { return open_configuration(); });
    return noted(status, FileRole::configuration);
  }

  ExitStatus image(GrayLevel& level) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (replayed_ != nullptr) {
      measured_ = *replayed_;
    } else if (names_own_descriptor(paths_.imagefile)) {
      return absent(ExitStatus::image_unopenable, FileRole::image);
    } else if (!known_image() && !runner_.ahead_.take(paths_.imagefile, measured_)) {
      const ExitStatus opened = runner_.appender_.open_after_group([this] { return open_image(); });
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
    const ExitStatus status = regular && !runner_.appender_.gathers_into(key_of(file))
                                  ? runner_.appender_.open_beside_group(read)
                                  : runner_.appender_.open_after_group(read);
    return noted(status, FileRole::template_file);
  }

  // With a journal: every status before this line is out before its record, so that a resume
  // from the record runs again only this line and lines without effects, and loses no status.
  bool before_effects() {
    if (runner_.journal_ == nullptr) {
      // Without a journal only the status and explain files can be the log (the journal's
      // record, below, looks at the log once for all three).
      const BatchFailure writes_own = names_own_descriptor(paths_.outputfile)
                                          ? BatchFailure::none
                                          : writes_batch_file(paths_.outputfile, FileRole::log);
      return writes_own == BatchFailure::none || batch_failed(writes_own, FileRole::log, 0);
    }
    const int output_error = runner_.output_.flush();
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
      record.log_size = runner_.appender_.after_group(
          [&] { return log_size_for_journal(paths_.outputfile, log); });
      const BatchFailure writes_own = which_batch_file(log);
      if (writes_own != BatchFailure::none) {
        return batch_failed(writes_own, FileRole::log, 0);
      }
    }
    record.image_status = measured_.status;
    record.level = measured_.level;
    if (!note_output(runner_.output_, record)) {
      return batch_failed(BatchFailure::standard_output, FileRole::standard_output, errno);
    }
    if (!runner_.journal_->write(record)) {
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
    if (runner_.ahead_.written_ahead(place_.in_chunk, mean, ahead)) {
      // Written on a measuring thread, as below; no line before used that file (write_ahead.h).
      facts().may_create();
      errno = ahead.error;
      return noted(noted_write(ahead.status, mean, ahead.file), FileRole::template_file);
    }
    BatchFailure writes_own = writes_batch_file(paths_.templatefile, FileRole::template_file);
    const auto known = facts().templates.find(paths_.templatefile);
    const bool regular = known != facts().templates.end() && !known->second.missing;
    if (regular && known->second.source.key == runner_.report_files_.manifest) {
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
      return noted(runner_.appender_.open_beside_group([&] { return open_and_replace(mean); }),
                   FileRole::template_file);
    }
    const auto write = [&] { return replace_template(mean, std::nullopt); };
    const ExitStatus status = runner_.appender_.gathers_into(known->second.source.key)
                                  ? runner_.appender_.open_after_group(write)
                                  : runner_.appender_.open_beside_group(write);
    return noted(status, FileRole::template_file);
  }

  ExitStatus log_line(const LogLine& line) {
    errno = 0;  // a failure without an errno of its own is not given a stale one
    if (names_own_descriptor(paths_.outputfile)) {
      return absent(ExitStatus::log_unopenable, FileRole::log);
    }
    const LogAppender::Appended appended =
        runner_.appender_.append(paths_.outputfile, line, place_.number);
    result_.status_held = appended.held;
    return noted(appended.status, FileRole::log);
  }

  // The line's result once its step order ended with `end`.
  LineResult result(const RunEnd& end) {
    result_.status = end.status;
    return result_;
  }

 private:
  FileFacts& facts() { return runner_.facts_; }

  // Checks the configuration as its program does; one that opened stays known when it is a regular
  // file or a folder (a pipe or a device may behave differently at the next open).
  ExitStatus open_configuration() {
    const ExitStatus status = check_configuration(paths_);
    const int error = errno;
    struct stat file {};
    if (status == ExitStatus::ok && sys::path_status(paths_.configfile, file) == 0 &&
        (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode))) {
      facts().configurations.emplace(paths_.configfile);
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
      facts().templates[paths_.templatefile] =
          FileFacts::Template{FactSource{true, key_of(*regular), {}, facts().now()}, value};
    } else if (status != ExitStatus::ok && error == ENOENT) {
      facts().templates[paths_.templatefile] =
          FileFacts::Template{{}, 0.0F, true, facts().creations()};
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
    if (seen && key_of(opened) == runner_.report_files_.manifest) {
      // The open changed nothing (the manifest exists, and it is not cut): no effect.
      static_cast<void>(sys::close(fd));
      errno = 0;
      batch_failed(BatchFailure::writes_manifest, FileRole::template_file, 0);
      return ExitStatus::template_unwritable;
    }
    if (seen && !runner_.appender_.gathers_into(key_of(opened))) {
      before = opened;
    } else {
      runner_.appender_.write_group();  // that file may be their log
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
        facts().templates[paths_.templatefile] =
            FileFacts::Template{FactSource{true, key_of(file), {}, facts().now()},
                                decode_template(encode_template(mean))};
      }
    }
    errno = error;
    return status;
  }

  // A regular file this batch has seen and not written since gives what it gave: the open that
  // succeeded then succeeds again, and the file holds the same bytes.
  bool known_image() {
    PathMap<FileFacts::Image>::value_type*& last = runner_.last_image_;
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
        found->second.source.seen = true;
        found->second.source.key = key_of(file);
        found->second.source.looked_up_at = SIZE_MAX;  // its last write is looked up for this key
      } else {
        measured_ = measure_image_file(fd, runner_.ahead_.caller_workspace());
        facts().images[paths_.imagefile] = FileFacts::Image{
            FactSource{true, key_of(file), stamp_of(file), facts().now()}, measured_};
      }
    } else {
      measured_ = measure_image_file(fd, runner_.ahead_.caller_workspace());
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
  // `path`, the line's log or template (`role`), is. Looks at the filesystem when there is a
  // journal, a status file or an explain file; else only at a log that is not kept open, for
  // whether it is the manifest (a template is looked at once opened: open_and_replace).
  BatchFailure writes_batch_file(const char* path, FileRole role) {
    const LineRunner::ReportFiles& report = runner_.report_files_;
    if (runner_.journal_ == nullptr && !report.status_file.has_value() &&
        !report.explain_file.has_value()) {
      if (role != FileRole::log || !report.manifest.has_value()) {
        return BatchFailure::none;
      }
      std::optional<FileKey> log = runner_.appender_.open_log_key(path);
      struct stat file {};
      if (!log.has_value() && sys::path_status(path, file) == 0) {
        log = key_of(file);
      }
      return log == report.manifest ? BatchFailure::writes_manifest : BatchFailure::none;
    }
    struct stat file {};
    if (!runner_.appender_.after_group([&] { return sys::path_status(path, file) == 0; })) {
      return BatchFailure::none;
    }
    return which_batch_file(key_of(file));
  }

  [[nodiscard]] BatchFailure which_batch_file(const FileKey& key) const {
    const LineRunner::ReportFiles& report = runner_.report_files_;
    if (runner_.journal_ != nullptr && key == runner_.journal_->key()) {
      return BatchFailure::writes_journal;
    }
    if (key == report.manifest) {
      return BatchFailure::writes_manifest;
    }
    if (key == report.status_file) {
      return BatchFailure::writes_status_file;
    }
    return key == report.explain_file ? BatchFailure::writes_explain_file : BatchFailure::none;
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

  LineRunner& runner_;
  const RunPaths& paths_;
  const ManifestPlace& place_;
  const Measurement* replayed_;
  Measurement measured_;
  LineResult result_;
};

namespace {

// The descriptors free below RLIMIT_NOFILE, counted up to `enough`. An open takes the lowest free
// number, so the free numbers counted from 0 are those the batch's opens get.
std::size_t free_descriptors(std::size_t enough) {
  struct rlimit limit {};
  if (sys::descriptor_limit(limit) != 0) {
    return 0;
  }
  std::size_t free = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur && fd <= INT_MAX && free < enough; ++fd) {
    struct stat file {};
    if (sys::file_status(static_cast<int>(fd), file) != 0 && errno == EBADF) {
      ++free;
    }
  }
  return free;
}

}  // namespace

LineRunner::ReportFiles LineRunner::keys_of(const StatusFiles& files,
                                            const std::optional<FileKey>& manifest) {
  // A file that cannot be looked at has no key: no line is found to write it.
  ReportFiles keys;
  keys.manifest = manifest;
  static_cast<void>(key_of_descriptor(files.status_file, keys.status_file));
  static_cast<void>(key_of_descriptor(files.explain_file, keys.explain_file));
  return keys;
}

LineResult LineRunner::report_file_read(const RunLine& line) {
  constexpr std::size_t kMostChecked = std::size_t{1} << 16;
  LineResult refused;
  // A path through one of the batch's own descriptors opens nothing; one that cannot be looked
  // at is no file of the batch's.
  const auto reads_report_file = [&](const char* path, FileRole role) {
    if (read_paths_checked_.contains(path)) {
      return false;
    }
    struct stat file {};
    if (!names_own_descriptor(path) && sys::path_status(path, file) == 0) {
      const FileKey key = key_of(file);
      refused.failure = key == report_files_.status_file    ? BatchFailure::reads_status_file
                        : key == report_files_.explain_file ? BatchFailure::reads_explain_file
                                                            : BatchFailure::none;
      refused.failed_role = role;
      if (refused.failure != BatchFailure::none) {
        return true;
      }
    }
    if (read_paths_checked_.size() == kMostChecked) {
      read_paths_checked_.clear();
    }
    read_paths_checked_.emplace(path);
    return false;
  };
  const RunPaths& paths = line.paths;
  if (reads_report_file(paths.configfile, FileRole::configuration) ||
      reads_report_file(paths.imagefile, FileRole::image) ||
      (line.verb == Verb::match &&
       reads_report_file(paths.templatefile, FileRole::template_file))) {
    return refused;
  }
  return LineResult{};
}

bool note_output(const StatusOutput& output, JournalRecord& record) {
  record.counts = output.report().counts();
  record.first_failures = output.report().first_failures();
  return output.file_sizes(record.status_file_size, record.explain_file_size);
}

DescriptorShare share_descriptors(unsigned jobs) {
  const unsigned threads = jobs > 1 ? jobs - 1 : 0;
  const std::size_t free = free_descriptors(1 + threads + LogAppender::kMostKeptOpen);
  const std::size_t left = free > 0 ? free - 1 : 0;  // the line's own
  DescriptorShare share;
  share.jobs = 1 + static_cast<unsigned>(std::min<std::size_t>(threads, left));
  share.logs = left - (share.jobs - 1);
  return share;
}

LineResult LineRunner::run_line(const RunLine& line, const ManifestPlace& place,
                                const Measurement* replayed) {
  if (!line.well_formed) {
    return LineResult{ExitStatus::usage};
  }
  if (check_reads_) {
    const LineResult refused = report_file_read(line);
    if (refused.failure != BatchFailure::none) {
      return refused;
    }
  }
  CachingSteps steps(*this, line.paths, place, replayed);
  const RunEnd end = line.verb == Verb::enroll ? run_enrolment(line.paths, steps)
                                               : run_matching(line.paths, steps);
  return steps.result(end);
}

}  // namespace qor4::batch
