// qor4_eval plan ...: the manifest for qor4_batch that runs a folder of images.
// qor4_eval report ...: error rates, DET rows and a page from the result logs.
// qor4_eval det ...: earlier reports' DET files drawn together on one page.
#include <unistd.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "command_options/option_parser.h"
#include "eval/det_command.h"
#include "eval/plan_command.h"
#include "eval/report_command.h"
#include "qor4_version.h"
#include "shared/sys_io.h"

namespace {

constexpr std::string_view kUsage =
    "usage: qor4_eval plan --images DIR --templates DIR --config FILE --log FILE\n"
    "                      [--pairs all|mated|mated+N] [--seed S] [--subject RE | --labels FILE]\n"
    "       qor4_eval report [--subject RE | --labels FILE] [--manifest M --statuses S]\n"
    "                        [--det FILE] [--json FILE] [--html FILE] [--label NAME]\n"
    "                        [--threads N] LOG...\n"
    "       qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv ...]\n"
    "       qor4_eval --help | --version | COMMAND --help\n"
    "See qor4_eval(1).\n";

int print(int fd, std::string_view text) {
  return qor4::sys::write_all(fd, text.data(), text.size()) == 0 ? 0 : 2;
}

// The command and its words, or the exit status when there is none to run.
struct CommandWords {
  int status = 0;  // when not run: the exit status (0 once the usage is printed on request)
  bool run = false;
  std::string_view command{};
  std::span<const char* const> rest{};
};

// The options before the command (--help, --version), then the command and its words.
CommandWords read_command(std::span<const char* const> arguments) {
  constexpr auto kOptions =
      std::to_array<qor4::command_options::OptionRule>({{"help", 'h'}, {"version"}});
  qor4::command_options::ParsedWords parsed;
  if (!qor4::command_options::parse_words(arguments, kOptions,
                                          qor4::command_options::Order::options_first, parsed)) {
    static_cast<void>(print(2, "qor4_eval: " + parsed.error + "\n"));
    static_cast<void>(print(2, kUsage));
    return CommandWords{.status = 1};
  }
  if (qor4::command_options::has_option(parsed, 0)) {
    return CommandWords{.status = print(1, kUsage)};
  }
  if (qor4::command_options::has_option(parsed, 1)) {
    return CommandWords{.status =
                            print(1, "qor4_eval " + std::string(qor4::kProjectVersion) + "\n")};
  }
  // With no --help, the words are the command and its own; "--" may stand before the command.
  const std::size_t skipped = !arguments.empty() && std::string_view(arguments[0]) == "--" ? 1 : 0;
  if (skipped == arguments.size()) {
    static_cast<void>(print(2, kUsage));
    return CommandWords{.status = 1};
  }
  return CommandWords{
      .run = true, .command = arguments[skipped], .rest = arguments.subspan(skipped + 1)};
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qor4::sys::open_closed_standard_descriptors() != 0) {
    return 2;
  }
  const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
  const CommandWords words = read_command(all.subspan(1));
  if (!words.run) {
    return words.status;
  }
  const std::string_view command = words.command;
  const std::span<const char* const> rest = words.rest;
  if (command == "report") {
    return qor4::eval::run_report(rest);
  }
  if (command == "det") {
    return qor4::eval::run_det(rest);
  }
  if (command == "plan") {
    return qor4::eval::run_plan(rest);
  }
  static_cast<void>(print(2, "qor4_eval: unknown command " + std::string(command) + "\n"));
  static_cast<void>(print(2, kUsage));
  return 1;
}
