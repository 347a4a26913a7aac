/*
 * Draws the curves of several DET files into one HTML page, with a table of their rates above the
 * figure. The words are parsed first, and the page's path is compared with the inputs before a DET
 * file is read. Each file then adds its table row, extent, marks and non-mated count in file
 * order, and the axes are fitted once the last file is in, so that the curves share them. The page
 * grows in memory and is written at the end: a DET file that fails to read ends the run before the
 * page is touched.
 */
#include "eval/det_command.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "command_options/option_parser.h"
#include "eval/det_file.h"
#include "eval/eval_io.h"
#include "eval/output_paths.h"
#include "eval/page.h"
#include "eval/plotter.h"
#include "eval/usage_texts.h"
#include "manifest/printable.h"

namespace qor4::eval {

namespace {

// `files` and `labels` grow together, so index i is the same curve in both; a file given twice
// takes two entries.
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
  // The enumerators stand in the order of the rules in kOptions; a rule added or moved needs the
  // same change here, as the words are told apart by these numbers.
  enum Option : std::uint8_t { kHelp, kHtml, kLabel };
  constexpr auto kOptions = std::to_array<command_options::OptionRule>({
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
  // Holds a label until the next file takes it: in `--label A x.tsv y.tsv`, x.tsv is called A and
  // y.tsv goes by its path. This works only while the parsed words keep the order typed.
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
  // --help needs neither a page nor a file, but a label left without its file has already failed
  // above.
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
    static_cast<void>(write_text(2, det_usage()));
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

// Exponent 3 must match the "1e-3" in the table head that run_det writes. Escaping for HTML comes
// after printable, so that markup characters in a name show as text.
std::string det_table_row(const std::string& label, const std::string& file, const Rates& rates) {
  const FnmrAtFmr& at = fnmr_at(rates, 3);
  return "<tr><td>" + html_escape(batch::printable(label)) + "</td><td>" +
         html_escape(batch::printable(file)) + "</td><td>" + std::to_string(rates.mated) +
         "</td><td>" + std::to_string(rates.non_mated) + "</td><td>" +
         (rates.eer.has_value() ? rate_cell(rates.eer->value) : std::string("none")) + "</td><td>" +
         rate_cell(at.fnmr) + (at.supported ? "" : " (not supported)") + "</td></tr>\n";
}

}  // namespace

// Returns 0 when the page or the help is written, 1 for wrong arguments, 2 when the page is also
// an input, a DET file fails or the page cannot be written, and kExitUnreadable when the help
// cannot be written.
int run_det(std::span<const char* const> arguments) {
  DetOptions options;
  if (!parse_det_options(arguments, options)) {
    return 1;
  }
  if (options.help) {
    return write_text(1, det_usage()) ? 0 : kExitUnreadable;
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
  std::vector<std::string> curves;  // each file and its label
  std::vector<DetExtent> extents;
  std::vector<DetMark> marks;
  std::vector<std::uint64_t> non_mated_counts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Rates rates;
    DetExtent extent;
    std::string error;
    if (!read_det_file(files[i], rates, extent, error)) {
      complain(error);
      return 2;
    }
    html += det_table_row(labels[i], files[i], rates);
    curves.insert(curves.end(), {files[i], labels[i]});
    extents.push_back(extent);
    non_mated_counts.push_back(rates.non_mated);
    // Each curve's points, named by its label.
    for (DetMark& mark : det_marks(rates)) {
      mark.text = batch::printable(labels[i]) + ": " + mark.text;
      marks.push_back(std::move(mark));
    }
  }
  html += "</table>\n";
  const DetAxes axes = det_axes(extents);
  std::vector<std::string> plot_arguments = det_plot_options(axes, marks, non_mated_counts);
  // The options already end with "--", so the file and label pairs can only go behind them.
  plot_arguments.insert(plot_arguments.end(), curves.begin(), curves.end());
  Scratch scratch(html_path);
  Picture det;
  if (scratch.ok()) {
    det = draw("det", plot_arguments, scratch.path());
  } else {
    // A missing scratch folder costs the picture, not the page: the reason goes to the figure and
    // the table is still written.
    det.why = "no scratch folder beside the page: " + std::string(std::strerror(errno));
  }
  html += figure(det, "DET curves", axes_attributes(axes)) + "</body>\n</html>\n";
  std::string error;
  if (!write_file(html_path, html, error)) {
    complain(error);
    return 2;
  }
  return 0;
}

}  // namespace qor4::eval
