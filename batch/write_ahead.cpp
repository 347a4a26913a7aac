#include "batch/write_ahead.h"

#include <cerrno>

#include "enroll/enrolment.h"
#include "shared/sys_io.h"
#include "shared/template_record.h"

namespace qor4::batch {

namespace {

// The enrolment's steps on a measuring thread: the configuration was found to open, the image
// is the one just measured, and the log line is its line's own, appended in turn.
class AheadSteps {
 public:
  AheadSteps(const RunLine& line, const Measurement& measured) : line_(line), measured_(measured) {}

  [[nodiscard]] static ExitStatus configuration() { return ExitStatus::ok; }
  ExitStatus image(GrayLevel& level) {
    level = measured_.level;
    return exit_status_of_image(measured_.status);
  }
  [[nodiscard]] static bool before_effects() { return true; }
  ExitStatus new_template(float mean) {
    const int fd = sys::open_for_replacing(line_.paths.templatefile);
    if (fd < 0) {
      return ExitStatus::template_unwritable;  // no effect: its line opens it in turn
    }
    written_.made = true;
    written_.mean = mean;
    struct stat opened {};
    const bool seen = sys::file_status(fd, opened) == 0;
    written_.status = write_template_into(fd, mean, SignalsDuringWrite::held_by_caller,
                                          written_.file, seen ? &opened : nullptr);
    written_.error = errno;
    return written_.status;
  }
  [[nodiscard]] static ExitStatus log_line(const LogLine& /*line*/) { return ExitStatus::ok; }

  [[nodiscard]] const TemplateWrite& written() const { return written_; }

 private:
  const RunLine& line_;
  const Measurement& measured_;
  TemplateWrite written_;
};

}  // namespace

TemplateWrite write_ahead(const RunLine& line, const Measurement& measured) {
  AheadSteps steps(line, measured);
  static_cast<void>(run_enrolment(line.paths, steps));
  return steps.written();
}

}  // namespace qor4::batch
