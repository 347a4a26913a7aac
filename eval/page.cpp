#include "page.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "det_file.h"
#include "eval_io.h"
#include "line_source.h"
#include "option_parser.h"
#include "output_paths.h"
#include "reasons.h"

namespace qor4::eval {

namespace {

constexpr std::string_view kPython = "/usr/bin/python3";

bool readable(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

std::string executable_folder() {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) {
    return {};
  }
  const std::string_view whole(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = whole.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(whole.substr(0, slash));
}

std::string plot_script() {
  const char* chosen = std::getenv("QOR4_PLOT_SCRIPT");
  if (chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  const std::string folder = executable_folder();
  for (const std::string& candidate :
       {folder + "/qor4_plot.py", folder + "/../share/qor4/qor4_plot.py"}) {
    if (readable(candidate)) {
      return candidate;
    }
  }
  return {};
}

bool read_whole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::array<char, 65536> block{};
  bool good = true;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      good = false;
    }
    if (got <= 0) {
      break;
    }
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return good;
}

// Runs the program; its standard error's first line is kept as the reason when it fails.
bool run_plotter(std::vector<std::string> argv_text, std::string& why) {
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    why = std::string("cannot start the plotting script: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& argument : argv_text) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    why = std::string(kPython) + " cannot be started: " + std::strerror(spawned);
    return false;
  }
  std::string errors;
  std::array<char, 4096> block{};
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    errors.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return true;
  }
  // The script's own last line says why (a Python traceback ends with the error).
  while (!errors.empty() && errors.back() == '\n') {
    errors.pop_back();
  }
  const std::size_t last = errors.rfind('\n');
  why = last == std::string::npos ? errors : errors.substr(last + 1);
  if (why.empty()) {
    why = WIFEXITED(status)
              ? "the plotting script ended with status " + std::to_string(WEXITSTATUS(status))
              : "the plotting script was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return false;
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16U;
    if (i + 1 < bytes.size()) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
    }
    if (i + 2 < bytes.size()) {
      group |= static_cast<unsigned char>(bytes[i + 2]);
    }
    out.push_back(kAlphabet[(group >> 18U) & 63U]);
    out.push_back(kAlphabet[(group >> 12U) & 63U]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(group >> 6U) & 63U] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63U] : '=');
  }
  return out;
}

// The picture as an image of the page itself (a data URL keeps the SVG's ids and text apart
// from the page's), or a note of why there is none.
std::string figure(const Picture& picture, std::string_view what) {
  if (picture.drawn) {
    return "<figure><img alt=\"" + html_escape(what) + "\" src=\"data:image/svg+xml;base64," +
           base64(picture.svg) + "\"><figcaption>" + html_escape(what) + "</figcaption></figure>\n";
  }
  return "<p class=\"no-picture\">No picture of the " + html_escape(what) + ": " +
         html_escape(picture.why) + "</p>\n";
}

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:60em}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .6em;"
    "text-align:left;vertical-align:top}img{max-width:100%}"
    ".no-picture{border:1px dashed #b00;padding:1em;color:#b00}"
    "th.reason{padding-left:2em;font-weight:normal}";

std::string page_head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         html_escape(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n";
}

// A scratch folder beside the page, removed with what is in it.
class Scratch {
 public:
  explicit Scratch(const std::string& page) {
    std::string pattern = page + ".plot-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (const std::string& written : files_) {
      ::unlink(written.c_str());
    }
    if (!path_.empty()) {
      ::rmdir(path_.c_str());
    }
  }
  [[nodiscard]] bool ok() const { return !path_.empty(); }
  [[nodiscard]] const std::string& path() const { return path_; }
  std::string file(std::string_view name) {
    files_.push_back(path_ + "/" + std::string(name));
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string rate_cell(double value) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6g", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Picture draw(std::string_view kind, const std::vector<std::string>& arguments,
             const std::string& scratch) {
  Picture picture;
  const std::string script = plot_script();
  if (script.empty()) {
    picture.why = "the plotting script qor4_plot.py was not found";
    return picture;
  }
  if (::access(std::string(kPython).c_str(), X_OK) != 0) {
    picture.why = std::string(kPython) + " is not installed";
    return picture;
  }
  const std::string out = scratch + "/" + std::string(kind) + ".svg";
  std::vector<std::string> argv = {std::string(kPython), script, std::string(kind), out};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!run_plotter(argv, picture.why)) {
    ::unlink(out.c_str());
    return picture;
  }
  picture.drawn = read_whole(out, picture.svg);
  ::unlink(out.c_str());
  if (!picture.drawn) {
    picture.why = "the plotting script wrote no picture";
  }
  return picture;
}

bool write_report_page(const ReportPage& page, const std::string& path, std::string& error) {
  const Summary& summary = *page.summary;
  Scratch scratch(path);
  Picture det;
  Picture histogram;
  if (!scratch.ok()) {
    det.why = "no scratch folder beside the page: " + std::string(std::strerror(errno));
    histogram.why = det.why;
  } else {
    std::string det_file = page.det_file;
    std::string ignored;
    if (det_file.empty()) {
      det_file = scratch.file("det.tsv");
      if (!write_det_file(*page.table, det_file, ignored)) {
        det.why = ignored;
      }
    }
    const std::string histogram_file = scratch.file("histogram.tsv");
    if (!write_file(histogram_file, histogram_tsv(summary.histogram), ignored)) {
      histogram.why = ignored;
    }
    const std::string label =
        !page.label.empty()
            ? page.label
            : (summary.logs.empty() ? std::string("report") : base_name(summary.logs[0]));
    if (det.why.empty()) {
      det = draw("det", {det_file, label}, scratch.path());
    }
    if (histogram.why.empty()) {
      histogram = draw("hist", {histogram_file}, scratch.path());
    }
  }
  std::string html = page_head("qor4_eval report");
  html += "<table>\n";
  for (const auto& [name, value] : summary_rows(summary)) {
    // A reason under its count (indented in the text) is indented on the page too.
    const bool reason = name.starts_with("  ");
    html += std::string(reason ? "<tr><th class=\"reason\">" : "<tr><th>") +
            html_escape(reason ? std::string_view(name).substr(2) : std::string_view(name)) +
            "</th><td>" + html_escape(value) + "</td></tr>\n";
  }
  html += "</table>\n<h2>DET curve</h2>\n" + figure(det, "DET curve");
  html +=
      "<h2>Score distributions</h2>\n<p>100 bins of 0.01 over [0, 1], the last one holding "
      "1 too; below 0: " +
      std::to_string(summary.histogram.below.mated) + " mated, " +
      std::to_string(summary.histogram.below.non_mated) +
      " non-mated; above 1: " + std::to_string(summary.histogram.above.mated) + " mated, " +
      std::to_string(summary.histogram.above.non_mated) + " non-mated.</p>\n" +
      figure(histogram, "score distributions");
  html += "</body>\n</html>\n";
  return write_file(path, html, error);
}

namespace {

constexpr std::string_view kDetUsage =
    "usage: qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv ...]\n";

struct DetOptions {
  bool help = false;
  std::string html_path;
  std::vector<std::string> files;
  std::vector<std::string> labels;  // a file's --label, else its path
};

// Options among the DET files, read on after each file: a --label names the file after it.
bool read_det_words(std::span<const char* const> arguments, DetOptions& options,
                    std::string& error) {
  using command_options::Repeat;
  using command_options::Value;
  enum Option : std::uint8_t { kHelp, kHtml, kLabel };
  constexpr auto kOptions = std::to_array<command_options::OptionSpec>({
      {"help", 'h'},
      {"html", 0, Value::required},
      {"label", 0, Value::required, Repeat::many},
  });
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(arguments, kOptions, command_options::Order::in_place,
                                    parsed)) {
    error = parsed.error;
    return false;
  }
  options.help = command_options::has_option(parsed, kHelp);
  options.html_path = command_options::option_value(parsed, kHtml);
  std::optional<std::string> pending_label;
  for (const command_options::Word& word : parsed.words) {
    if (word.option == kLabel) {
      if (pending_label) {
        error = "--label " + *pending_label + " names no DET file: another --label follows it";
        return false;
      }
      pending_label = word.value;
    } else if (word.option == command_options::kOperand) {
      options.files.push_back(word.value);
      options.labels.push_back(pending_label.value_or(word.value));
      pending_label.reset();
    }
  }
  if (pending_label) {
    error = "--label " + *pending_label + " names no DET file: none follows it";
    return false;
  }
  if (!options.help && (options.html_path.empty() || options.files.empty())) {
    error = options.html_path.empty() ? "det needs --html OUT.html" : "det needs a DET file";
    return false;
  }
  return true;
}

bool parse_det_options(std::span<const char* const> arguments, DetOptions& options) {
  std::string error;
  if (!read_det_words(arguments, options, error)) {
    complain(error);
    static_cast<void>(::write(2, kDetUsage.data(), kDetUsage.size()));
    return false;
  }
  return true;
}

// True when the page is none of the DET files read (a message written when it is one).
bool page_apart_from_inputs(const DetOptions& options) {
  std::vector<NamedFile> inputs;
  inputs.reserve(options.files.size());
  for (const std::string& file : options.files) {
    inputs.push_back({"DET file", file});
  }
  std::string error;
  if (!outputs_apart(inputs, {{"--html", options.html_path}}, error)) {
    complain(error);
    return false;
  }
  return true;
}

std::string det_table_row(const std::string& label, const std::string& file, const Rates& rates) {
  const FnmrAtFmr& at = fnmr_at(rates, 3);
  return "<tr><td>" + html_escape(batch::printable(label)) + "</td><td>" +
         html_escape(batch::printable(file)) + "</td><td>" + std::to_string(rates.mated) +
         "</td><td>" + std::to_string(rates.non_mated) + "</td><td>" +
         (rates.eer.has_value() ? rate_cell(rates.eer->value) : std::string("none")) + "</td><td>" +
         rate_cell(at.fnmr) + (at.supported ? "" : " (not supported)") + "</td></tr>\n";
}

}  // namespace

int run_det(std::span<const char* const> arguments) {
  DetOptions options;
  if (!parse_det_options(arguments, options)) {
    return 1;
  }
  if (options.help) {
    return ::write(1, kDetUsage.data(), kDetUsage.size()) == static_cast<ssize_t>(kDetUsage.size())
               ? 0
               : 2;
  }
  if (!page_apart_from_inputs(options)) {
    return 2;
  }
  const std::string& html_path = options.html_path;
  const std::vector<std::string>& files = options.files;
  const std::vector<std::string>& labels = options.labels;
  std::string html = page_head("qor4_eval DET curves");
  html +=
      "<table>\n<tr><th>curve</th><th>DET file</th><th>mated</th><th>non-mated</th>"
      "<th>EER</th><th>FNMR at FMR &lt;= 1e-3</th></tr>\n";
  std::vector<std::string> plot_arguments;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Rates rates;
    std::string error;
    if (!read_det_file(files[i], rates, error)) {
      complain(error);
      return 2;
    }
    html += det_table_row(labels[i], files[i], rates);
    plot_arguments.push_back(files[i]);
    plot_arguments.push_back(labels[i]);
  }
  html += "</table>\n";
  Scratch scratch(html_path);
  Picture det;
  if (scratch.ok()) {
    det = draw("det", plot_arguments, scratch.path());
  } else {
    det.why = "no scratch folder beside the page: " + std::string(std::strerror(errno));
  }
  html += figure(det, "DET curves") + "</body>\n</html>\n";
  std::string error;
  if (!write_file(html_path, html, error)) {
    complain(error);
    return 2;
  }
  return 0;
}

}  // namespace qor4::eval
