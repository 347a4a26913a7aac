// qor4_eval plan ...: the manifest for qor4_batch that runs a folder of images.
// qor4_eval report ...: error rates, DET rows and a page from the result logs.
// qor4_eval det ...: earlier reports' DET files drawn together on one page.
#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "page.h"
#include "plan.h"
#include "report.h"
#include "sys_io.h"

namespace {

constexpr std::string_view kUsage =
    "usage: qor4_eval plan --images DIR --templates DIR --config FILE --log FILE\n"
    "                      [--pairs all|mated|mated+N] [--seed S] [--subject RE | --labels FILE]\n"
    "       qor4_eval report [--subject RE | --labels FILE] [--manifest M --statuses S]\n"
    "                        [--det FILE] [--json FILE] [--html FILE] [--label NAME]\n"
    "                        [--threads N] LOG...\n"
    "       qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv ...]\n"
    "See qor4_eval(1).\n";

int print(int fd, std::string_view text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qor4::sys::open_closed_standard_descriptors() != 0) {
    return 2;
  }
  const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
  if (all.size() < 2) {
    static_cast<void>(print(2, kUsage));
    return 1;
  }
  const std::string_view command = all[1];
  const std::span<const char* const> rest = all.subspan(2);
  if (command == "report") {
    return qor4::eval::run_report(rest);
  }
  if (command == "det") {
    return qor4::eval::run_det(rest);
  }
  if (command == "plan") {
    return qor4::eval::run_plan(rest);
  }
  if (command == "--help" || command == "-h") {
    return print(1, kUsage);
  }
  static_cast<void>(print(2, "qor4_eval: unknown command " + std::string(command) + "\n"));
  static_cast<void>(print(2, kUsage));
  return 1;
}
