#include "batch/check_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "batch/file_model.h"
#include "batch/file_role.h"
#include "batch/line_result.h"
#include "batch/manifest_file.h"
#include "batch/messages.h"
#include "batch/reasons.h"
#include "batch/report_file_uses.h"
#include "enroll/enrolment.h"
#include "manifest/manifest.h"
#include "match/matching.h"
#include "shared/image_measure.h"
#include "shared/run_steps.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

constexpr std::size_t kOutputBlock = std::size_t{64} << 10;

// Writes and empties `text`; false, with a message, when standard output cannot be written.
bool write_out(std::string& text) {
  if (sys::write_all(kStandardOutput, text.data(), text.size()) != 0) {
    complain(failed("cannot write standard output", errno));
    return false;
  }
  text.clear();
  return true;
}

// Parses `line` copied into `bytes` with the one byte more that parse_run_line takes: the run
// line's paths point into `bytes`.
RunLine run_line_of(std::string_view line, std::string& bytes) {
  bytes.assign(line);
  bytes.push_back('\0');
  return parse_run_line(std::span<char>(bytes));
}

// The steps of one line as check runs them: each asks the model what its program's step would
// give. A step the model cannot answer makes the line's result unknown; the order goes on as if
// it succeeded, to learn whether a later step fails whatever it gave (then the line has no
// effect) or which files the line may write (an effect step that would open its file). A line
// whose log or template is the manifest (`manifest`, by any name) ends the batch at the step the
// batch refuses it in.
class CheckSteps {
 public:
  CheckSteps(FileModel& model, const RunLine& line, const std::optional<FileKey>& manifest)
      : model_(model),
        paths_(line.paths),
        enrols_(line.verb == Verb::enroll),
        manifest_(manifest) {}

  ExitStatus configuration() {
    int error = 0;
    const FileModel::Answer answer = model_.open_to_read(paths_.configfile, error, why_);
    return settled(answer, error, ExitStatus::config_unreadable, FileRole::configuration);
  }

  ExitStatus image(GrayLevel& level) {
    int error = 0;
    Measurement measured;
    const FileModel::Answer answer = model_.measure(paths_.imagefile, measured, error, why_);
    const ExitStatus status = settled(answer, error, ExitStatus::image_unopenable, FileRole::image);
    if (status != ExitStatus::ok || answer != FileModel::Answer::done) {
      return status;
    }
    level = measured.level;
    level_known_ = true;
    result_.reader_status = measured.status;
    const FileModel::Answer accepted =
        measured.status == ReaderStatus::ok ? FileModel::Answer::done : FileModel::Answer::failed;
    return settled(accepted, 0, exit_status_of_image(measured.status), FileRole::image);
  }

  ExitStatus stored_template(float& value) {
    int error = 0;
    const FileModel::Answer answer = model_.read_template(paths_.templatefile, value, error, why_);
    return settled(answer, error, ExitStatus::template_unreadable, FileRole::template_file);
  }

  bool before_effects() { return !writes_manifest(paths_.outputfile, FileRole::log); }

  ExitStatus new_template(float mean) {
    template_reached_ = true;
    if (writes_manifest(paths_.templatefile, FileRole::template_file)) {
      return ExitStatus::template_unwritable;
    }
    int error = 0;
    if (unknown_role_ == FileRole::none) {
      const FileModel::Answer answer =
          model_.write_template(paths_.templatefile, mean, error, why_);
      return settled(answer, error, ExitStatus::template_unwritable, FileRole::template_file);
    }
    std::string ignored;
    const FileModel::Answer answer = model_.can_write(paths_.templatefile, error, ignored);
    template_may_be_written_ = answer == FileModel::Answer::done;
    // Of an outcome known to be OK, a template that cannot be written ends the line first.
    return answer == FileModel::Answer::failed && level_known_ ? ExitStatus::template_unwritable
                                                               : ExitStatus::ok;
  }

  ExitStatus log_line(const LogLine& line) {
    int error = 0;
    if (unknown_role_ == FileRole::none) {
      const FileModel::Answer answer = model_.append_log(paths_.outputfile, line, error, why_);
      return settled(answer, error, ExitStatus::log_unopenable, FileRole::log);
    }
    std::string ignored;
    if (enrols_ && !template_reached_ && !level_known_) {
      // The outcome is not known: it may be OK, and the template written.
      template_may_be_written_ =
          model_.can_write(paths_.templatefile, error, ignored) == FileModel::Answer::done;
    }
    const FileModel::Answer answer = model_.can_write(paths_.outputfile, error, ignored);
    log_may_be_written_ = answer == FileModel::Answer::done;
    return answer == FileModel::Answer::failed ? ExitStatus::log_unopenable : ExitStatus::ok;
  }

  // The line's result once its order ended with `end`, when it is known.
  [[nodiscard]] LineResult result(const RunEnd& end) const {
    LineResult result = result_;
    result.status = end.status;
    return result;
  }
  // The role whose step the model could not answer first; none when the result is known.
  [[nodiscard]] FileRole unknown_role() const { return unknown_role_; }
  // Why: what the model said of that step's file.
  [[nodiscard]] const std::string& why_unknown() const { return unknown_why_; }
  // The role of the line's path that is the manifest, when the batch ends before that step.
  [[nodiscard]] FileRole writes_manifest_as() const { return writes_manifest_as_; }
  // Of a line whose result is unknown: the files it may have written.
  [[nodiscard]] bool template_may_be_written() const { return template_may_be_written_; }
  [[nodiscard]] bool log_may_be_written() const { return log_may_be_written_; }

 private:
  // Whether `path` (the line's `role`) is the manifest, when the steps before it are known: the
  // batch then ends at this step.
  bool writes_manifest(const char* path, FileRole role) {
    if (unknown_role_ == FileRole::none && manifest_.has_value() &&
        model_.names(path, *manifest_)) {
      writes_manifest_as_ = role;
    }
    return writes_manifest_as_ != FileRole::none;
  }

  ExitStatus settled(FileModel::Answer answer, int error, ExitStatus failure, FileRole role) {
    if (answer == FileModel::Answer::done) {
      return ExitStatus::ok;
    }
    if (answer == FileModel::Answer::unknowable) {
      if (unknown_role_ == FileRole::none) {
        unknown_role_ = role;
        unknown_why_ = why_;
      }
      return ExitStatus::ok;  // on as if it succeeded
    }
    result_.failed_role = role;
    result_.saved_errno = error;
    return failure;
  }

  FileModel& model_;
  const RunPaths& paths_;
  bool enrols_;
  LineResult result_;
  bool level_known_ = false;
  bool template_reached_ = false;
  bool template_may_be_written_ = false;
  bool log_may_be_written_ = false;
  FileRole unknown_role_ = FileRole::none;
  const std::optional<FileKey>& manifest_;
  FileRole writes_manifest_as_ = FileRole::none;
  std::string why_;
  std::string unknown_why_;
};

// What check says of one run line: its status and reason, or `unknown` and why, or that the
// batch ends before it writes the manifest as `writes_manifest_as`.
struct Foreseen {
  bool unknown = false;
  LineResult result;
  std::string why;  // unknown
  FileRole writes_manifest_as = FileRole::none;
};

// Runs `line` over the model. A line of unknown result may have written its template and
// appended to its log: the model forgets what it cannot know of them.
Foreseen foresee(const RunLine& line, FileModel& model, const std::optional<FileKey>& manifest) {
  if (!line.well_formed) {
    return Foreseen{false, LineResult{ExitStatus::usage}, {}};
  }
  CheckSteps steps(model, line, manifest);
  const RunEnd end = line.verb == Verb::enroll ? run_enrolment(line.paths, steps)
                                               : run_matching(line.paths, steps);
  if (steps.writes_manifest_as() != FileRole::none) {
    return Foreseen{false, {}, {}, steps.writes_manifest_as()};
  }
  const FileRole unknown = steps.unknown_role();
  if (unknown == FileRole::none) {
    return Foreseen{false, steps.result(end), {}};
  }
  // A template step reached, a log step reached: whatever failed after them, they may have
  // written.
  if (steps.template_may_be_written()) {
    model.may_have_written(line.paths.templatefile, false);
  }
  if (steps.log_may_be_written()) {
    model.may_have_written(line.paths.outputfile, true);
  }
  return Foreseen{true, {}, file_in_role_text(line.paths, unknown) + ": " + steps.why_unknown()};
}

// For a manifest that is a regular file: tells the model every image its lines measure, so that
// only those files keep every byte lines append to them, and reads the manifest again from its
// start. False (errno set) when a read fails; a manifest that cannot be read twice is left as it
// is, and the model keeps every byte.
bool note_images(int fd, FileModel& model) {
  struct stat file {};
  if (sys::file_status(fd, file) != 0 || !S_ISREG(file.st_mode)) {
    return true;
  }
  ManifestReader reader(fd);
  std::string line_bytes;
  std::string_view line;
  ManifestReader::Next next = reader.next(line);
  for (; next == ManifestReader::Next::line; next = reader.next(line)) {
    const RunLine run = run_line_of(line, line_bytes);
    if (run.well_formed) {
      model.will_measure(run.paths.imagefile);
    }
  }
  if (next == ManifestReader::Next::read_failed) {
    return false;
  }
  if (sys::seek_from_start(fd, 0) != 0) {
    return false;
  }
  model.knows_every_image();
  return true;
}

}  // namespace

int run_check(const CheckOptions& options) {
  ManifestFile manifest;
  if (!manifest.open(options.manifest)) {
    return kExitTrouble;
  }
  struct stat manifest_file {};
  std::optional<FileKey> manifest_key;
  if (sys::file_status(manifest.fd(), manifest_file) == 0) {
    manifest_key = key_of(manifest_file);
  }
  FileModel model;
  if (!note_images(manifest.fd(), model)) {
    complain(failed("cannot read the manifest " + options.manifest, errno));
    return kExitTrouble;
  }
  ManifestReader reader(manifest.fd());
  std::string line_bytes;
  std::string found;
  std::uint64_t number = 0;
  std::uint64_t runs = 0;
  std::uint64_t failing_lines = 0;
  std::uint64_t unknown_lines = 0;
  std::string_view line;
  ManifestReader::Next next = reader.next(line);
  for (; next == ManifestReader::Next::line; next = reader.next(line)) {
    ++number;
    const RunLine run = run_line_of(line, line_bytes);
    if (is_passed_over(run.kind)) {
      continue;
    }
    ++runs;
    const Foreseen foreseen = foresee(run, model, manifest_key);
    if (foreseen.writes_manifest_as != FileRole::none) {
      // As the run: the statuses before it, then the batch ends.
      if (!write_out(found)) {
        return kExitTrouble;
      }
      complain(writes_own_file_text(number, "manifest " + options.manifest,
                                    foreseen.writes_manifest_as));
      return kExitTrouble;
    }
    if (foreseen.unknown) {
      ++unknown_lines;
      found += std::to_string(number) + "\t?\t" + foreseen.why + '\n';
    } else if (foreseen.result.status != ExitStatus::ok) {
      ++failing_lines;
      found += std::to_string(number) + '\t' +
               std::to_string(to_exit_code(foreseen.result.status)) + '\t' +
               line_reason(run, foreseen.result) + '\n';
    }
    if (found.size() >= kOutputBlock && !write_out(found)) {
      return kExitTrouble;
    }
  }
  if (next == ManifestReader::Next::read_failed) {
    complain(failed("cannot read the manifest " + options.manifest, errno));
    return kExitTrouble;
  }
  if (!write_out(found)) {
    return kExitTrouble;
  }
  complain("check: " + std::to_string(failing_lines) + " of " + std::to_string(runs) +
           " lines would fail, " + std::to_string(unknown_lines) +
           " cannot be foreseen (they use a device, a FIFO, a socket or a process's own "
           "descriptor); a disk that fills is not foreseen");
  return failing_lines == 0 ? kExitDone : kExitLinesFailed;
}

}  // namespace qor4::batch
