#include "inspect/command.h"

#include <cerrno>
#include <cstring>

#include "inspect/inputs.h"
#include "inspect/inspection_summary.h"
#include "inspect/options.h"
#include "inspect/workers.h"
#include "qor4_version.h"

namespace qor4::inspect {

namespace {

// Says on `err` what qor4_inspect itself could not do for each file: true when there was any.
bool report_failures(const std::vector<FileReport>& reports, std::ostream& err) {
  bool failed = false;
  for (const FileReport& report : reports) {
    if (report.unreadable) {
      complain(err, report.path + ": " + report.read_error);
      failed = true;
    } else if (report.fix.failed) {
      complain(err, report.path + ": no copy: " + report.fix.message);
      failed = true;
    }
  }
  return failed;
}

// Names a folder in which the walk took no file; one named like an image is called a folder.
void say_empty_folder(const std::string& folder, bool all_files, std::ostream& err) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') {
    name.pop_back();  // "x.tif/" is the folder x.tif
  }
  const std::string what = all_files ? "no file" : "no image";
  complain(err, folder + ": " +
                    (is_tiff_name(name) ? "a folder, not an image, and " + what + " found in it"
                                        : what + " found in the folder"));
}

}  // namespace

int run_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                bool progress) {
  Options options;
  if (!parse_options(arguments, options, err)) {
    err << kUsage;
    return kUsageOrFailure;
  }
  if (options.help) {
    out << kUsage << std::flush;
    return out ? kAllAsMeant : kUsageOrFailure;
  }
  if (options.version) {
    out << "qor4_inspect " << kProjectVersion << "\n" << std::flush;
    return out ? kAllAsMeant : kUsageOrFailure;
  }
  std::vector<std::string> empty_folders;
  const std::vector<FileReport> reports = inspect_all(collect_inputs(options, empty_folders),
                                                      options, progress || options.progress, err);
  // A folder that holds no image is not what the caller meant to inspect: said, and not as meant.
  for (const std::string& folder : empty_folders) {
    say_empty_folder(folder, options.all_files, err);
  }
  if (reports.empty() && !empty_folders.empty()) {
    return kSomeNotAsMeant;  // nothing to report: no summary of 0 files
  }
  const Counts counts = count(reports);
  errno = 0;
  if (options.json) {
    print_json(reports, options, counts, out);
  } else {
    print_text(reports, options, counts, out);
  }
  out.flush();
  if (!out) {
    complain(err, "cannot write the report to standard output" +
                      (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return kUsageOrFailure;
  }
  if (report_failures(reports, err)) {
    return kUsageOrFailure;
  }
  const bool all_good = options.fix_dir ? counts.fixed == reports.size()
                                        : counts.verdicts.at("as-meant") == reports.size();
  return all_good && empty_folders.empty() ? kAllAsMeant : kSomeNotAsMeant;
}

}  // namespace qor4::inspect
