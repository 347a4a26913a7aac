/*
 * Takes the command from argument list to exit status: options are parsed, paths are expanded into
 * a flat list of inputs, and worker threads turn each input into a report. Inputs, planned
 * outputs, conflicts and reports are parallel vectors sharing one index, so their sizes and order
 * must stay in step. A file that cannot be used is carried along as an error text, so it does not
 * stop the others. Counting and printing start only after the workers are joined, and the counts
 * then decide the exit status.
 */
#include "command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "fix.h"
#include "inspection.h"
#include "report.h"

namespace qor4::inspect {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: qor4_inspect [--json] [--all-files] [--jobs N] [--fix OUTDIR] PATH...\n"
    "  Tells for each TIFF file (folders are walked recursively, taking *.tif and *.tiff)\n"
    "  whether enroll_qor4 and match_qor4 read it as its writer meant.\n"
    "  --json        one JSON document instead of lines of text\n"
    "  --all-files   in folders, take every regular file, not only *.tif and *.tiff\n"
    "  --jobs N      files inspected at once (default: one per core)\n"
    "  --fix OUTDIR  also write each 8-bit grayscale file, rewritten into the form read as\n"
    "                meant, to OUTDIR (folders keep their inner layout)\n"
    "Exit status: 0 every file read as meant (with --fix: every file got a copy),\n"
    "             1 some file not, 2 usage error or unreadable path.\n";

// Far above any file whose image fits the programs' store; keeps a stray huge file from filling
// the memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20U;

struct Options {
  bool json = false;
  bool all_files = false;
  // 0 means not given, and inspect_all then uses the core count; parse_options refuses an explicit
  // 0, so the two cannot be confused.
  unsigned jobs = 0;
  std::optional<fs::path> fix_dir;
  std::vector<std::string> paths;
};

struct Input {
  std::string path;        // as reported
  fs::path relative;       // its place under the fix folder
  std::string read_error;  // set when the argument itself cannot be used
};

// 1 to 9999 written in digits, or 0 for anything else.
unsigned job_count(const std::string& text) {
  // Checking digits and length first keeps std::stoul from throwing. "0012" gives 12, while "0000"
  // passes the check and still converts to 0, which the caller refuses.
  const bool digits =
      !text.empty() && text.size() <= 4 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? static_cast<unsigned>(std::stoul(text)) : 0U;
}

// An option that needs a value takes the next argument whatever it looks like, so "--fix --json"
// names a folder "--json". A repeated option keeps its last value. On false, the reason has
// already gone to err.
bool parse_options(const std::vector<std::string>& arguments, Options& options, std::ostream& err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--json") {
      options.json = true;
    } else if (argument == "--all-files") {
      options.all_files = true;
    } else if (argument == "--fix" && has_value) {
      options.fix_dir = arguments[++i];
    } else if (argument == "--jobs" && has_value) {
      options.jobs = job_count(arguments[++i]);
      if (options.jobs == 0) {
        err << "qor4_inspect: --jobs takes a number from 1 to 9999\n";
        return false;
      }
    } else if (argument == "--") {
      // Everything after "--" is a path, which is how a file named "-x.tif" can be given.
      options.paths.insert(options.paths.end(), arguments.begin() + static_cast<long>(i) + 1,
                           arguments.end());
      break;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A trailing --fix or --jobs ends up here too, because has_value is false for it; a lone "-"
      // does not and is taken as a path.
      err << "qor4_inspect: unknown option or missing value: " << argument << "\n";
      return false;
    } else {
      options.paths.push_back(argument);
    }
  }
  if (options.paths.empty()) {
    err << "qor4_inspect: no PATH given\n";
    return false;
  }
  return true;
}

bool is_tiff_name(const fs::path& path) {
  std::string extension = path.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".tif" || extension == ".tiff";
}

// Files named on the command line are always taken; inside folders only TIFF names, unless
// --all-files. Symbolic links to folders are not followed, so a walk cannot loop.
std::vector<Input> collect_inputs(const Options& options) {
  std::vector<Input> inputs;
  for (const std::string& argument : options.paths) {
    std::error_code error;
    const fs::file_status status = fs::status(argument, error);
    if (error || !fs::exists(status)) {
      inputs.push_back({argument, {}, error ? error.message() : "no such file or folder"});
      continue;
    }
    if (!fs::is_directory(status)) {
      // A device or a pipe could be read forever.
      inputs.push_back({argument, fs::path(argument).filename(),
                        fs::is_regular_file(status) ? "" : "not a regular file or folder"});
      continue;
    }
    std::vector<Input> found;
    fs::recursive_directory_iterator walk(argument, fs::directory_options::none, error);
    if (error) {
      inputs.push_back({argument, {}, error.message()});
      continue;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
      if (error) {
        inputs.push_back({walk->path().string(), {}, error.message()});
        break;
      }
      std::error_code type_error;
      if (!walk->is_regular_file(type_error) ||
          (!options.all_files && !is_tiff_name(walk->path()))) {
        continue;
      }
      // The path relative to the argument keeps the inner layout: for the argument "scans",
      // "scans/a/b.tif" becomes "a/b.tif" under the fix folder.
      found.push_back({walk->path().string(), walk->path().lexically_relative(argument), {}});
    }
    // Directory iteration has no defined order, so sorting makes the report order repeatable. Only
    // this folder's files are sorted; the arguments keep their command-line order.
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it for reading";
    return false;
  }
  std::error_code size_error;
  // On failure file_size returns the largest uintmax_t, which would pass for a huge file, hence
  // the check of size_error. A file of exactly 256 MiB is still read.
  if (fs::file_size(path, size_error) > kMaxFileBytes && !size_error) {
    error = "larger than 256 MiB, not inspected";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "a read failed";
    return false;
  }
  return true;
}

// Gives every input its place under the fix folder; a second input for the same place, or one
// that would overwrite its own original, gets none.
std::vector<std::string> plan_fix_outputs(const std::vector<Input>& inputs, const fs::path& dir,
                                          std::vector<std::string>& conflicts) {
  std::vector<std::string> outputs(inputs.size());
  conflicts.assign(inputs.size(), {});
  std::set<fs::path> taken;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Normalizing gives "out/./a.tif" and "out/a.tif" the same key in the set. Inputs with a
    // read_error have an empty relative path and may collide here, which is harmless because
    // inspect_one returns before it looks at the conflict.
    const fs::path output = (dir / inputs[i].relative).lexically_normal();
    outputs[i] = output.string();
    std::error_code error;
    // The first input wins the place: with "a/x.tif b/x.tif" both copies would be x.tif in the fix
    // folder, so the second gets a conflict.
    if (!taken.insert(output).second) {
      conflicts[i] = "another input already has its copy at " + output.string();
    } else if (fs::equivalent(output, inputs[i].path, error)) {
      conflicts[i] = "the copy would replace the original";
    }
  }
  return outputs;
}

// Writes only to the given report and workspace, so threads can run it at once as long as no two
// share either.
void inspect_one(const Input& input, const Options& options, const std::string& output,
                 const std::string& conflict, ImageWorkspace& workspace, FileReport& report) {
  report.path = input.path;
  if (!input.read_error.empty()) {
    report.unreadable = true;
    report.read_error = input.read_error;
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (!read_whole_file(input.path, bytes, report.read_error)) {
    report.unreadable = true;
    return;
  }
  report.found = inspect_bytes(bytes, workspace);
  if (options.fix_dir) {
    // Set before the conflict is looked at, so a refused copy still counts as attempted and its
    // message says why.
    report.fix_attempted = true;
    report.fix_output = output;
    if (!conflict.empty()) {
      report.fix.message = conflict;
    } else {
      report.fix = fix_file(report.found, output, workspace);
    }
  }
  // The decoded pixels are needed no longer, and many reports may wait to be printed.
  report.found.meant.pixels.clear();
  // clear() alone would keep the capacity; this asks for the memory itself to be given back.
  report.found.meant.pixels.shrink_to_fit();
}

// The carriage return rewrites the same line. The done count only grows, so a new text is never
// shorter than the one it covers.
void show_progress(std::ostream& err, std::size_t done, std::size_t total) {
  err << "\rinspected " << done << " of " << total << " files" << std::flush;
}

// Inspects every input on `jobs` threads (one image workspace each); the reports keep the inputs'
// order whatever order the threads finish in.
std::vector<FileReport> inspect_all(const std::vector<Input>& inputs, const Options& options,
                                    bool progress, std::ostream& err) {
  // Sized even without --fix, because the workers index both vectors for every input.
  std::vector<std::string> outputs(inputs.size());
  std::vector<std::string> conflicts(inputs.size());
  if (options.fix_dir) {
    outputs = plan_fix_outputs(inputs, *options.fix_dir, conflicts);
  }
  std::vector<FileReport> reports(inputs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  // No more workers than inputs, but at least one: 8 jobs for 3 files start 3 threads.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(
      options.jobs != 0 ? options.jobs : cores, std::max<std::size_t>(1, inputs.size())));
  // Declared after everything the threads capture by reference, so that if an exception leaves
  // this function they are joined before that data is destroyed.
  std::vector<std::jthread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      const auto workspace = std::make_unique<ImageWorkspace>();
      // The atomic increment hands each index to one worker, so reports need no lock. With 3
      // inputs and 2 workers, indexes 0, 1 and 2 are shared out, then 3 and 4 end the two loops.
      for (std::size_t i = next++; i < inputs.size(); i = next++) {
        inspect_one(inputs[i], options, outputs[i], conflicts[i], *workspace, reports[i]);
        // Must follow for every index, whatever the file's result, or the progress loop below
        // would never end.
        ++done;
      }
    });
  }
  if (progress) {
    while (done.load() < inputs.size()) {
      show_progress(err, done.load(), inputs.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    show_progress(err, inputs.size(), inputs.size());
    err << "\n";
  }
  // Without progress this is the only wait for the workers; reports must not be returned while
  // they still write to it.
  threads.clear();  // joins them
  return reports;
}

struct Counts {
  // Seeding all four names lets at() find each of them and makes the JSON summary show zeros.
  std::map<std::string, std::size_t> verdicts{
      {"as-meant", 0}, {"misread", 0}, {"refused", 0}, {"unreadable", 0}};
  std::size_t fixed = 0;
};

Counts count(const std::vector<FileReport>& reports) {
  Counts counts;
  for (const FileReport& report : reports) {
    // The unreadable flag is tested first because inspect_one leaves such a report before
    // inspect_bytes has given it a verdict.
    ++counts.verdicts[report.unreadable ? "unreadable" : verdict_name(report.found.verdict)];
    counts.fixed += report.fix.written ? 1U : 0U;
  }
  return counts;
}

void print_json(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out) {
  out << "{\"files\": [";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    out << (i == 0 ? "\n  " : ",\n  ") << json_object(reports[i]);
  }
  out << "\n], \"summary\": {\"files\": " << reports.size();
  for (const auto& [verdict, number] : counts.verdicts) {
    out << ", " << json_string(verdict) << ": " << number;
  }
  if (options.fix_dir) {
    // Unreadable files and conflicts count as not fixed too: 5 reports with 3 copies written give
    // 2.
    out << ", \"fixed\": " << counts.fixed << ", \"not_fixed\": " << reports.size() - counts.fixed;
  }
  out << "}}\n";
}

void print_text(const std::vector<FileReport>& reports, const Options& options,
                const Counts& counts, std::ostream& out) {
  for (const FileReport& report : reports) {
    out << text_line(report) << "\n";
  }
  out << "summary: " << reports.size() << (reports.size() == 1 ? " file" : " files") << ": "
      << counts.verdicts.at("as-meant") << " as-meant, " << counts.verdicts.at("misread")
      << " misread, " << counts.verdicts.at("refused") << " refused";
  if (counts.verdicts.at("unreadable") > 0) {
    out << ", " << counts.verdicts.at("unreadable") << " unreadable";
  }
  out << "\n";
  if (options.fix_dir) {
    out << "fixed: " << counts.fixed << " copies written to " << options.fix_dir->string() << ", "
        << reports.size() - counts.fixed << " not fixed\n";
  }
}

}  // namespace

int run_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                bool progress) {
  Options options;
  // Searched for before parsing, so --help wins even when other arguments are wrong.
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    out << kUsage;
    return kAllAsMeant;
  }
  if (!parse_options(arguments, options, err)) {
    err << kUsage;
    return kUsageOrUnreadable;
  }
  const std::vector<FileReport> reports =
      inspect_all(collect_inputs(options), options, progress, err);
  const Counts counts = count(reports);
  if (options.json) {
    print_json(reports, options, counts, out);
  } else {
    print_text(reports, options, counts, out);
  }
  out.flush();

  // One unreadable input outranks every other result, even if all the rest were read as meant or
  // copied.
  if (counts.verdicts.at("unreadable") > 0) {
    return kUsageOrUnreadable;
  }
  // With --fix a misread file that got its copy counts as good: 3 files, 1 misread and 3 copied,
  // give kAllAsMeant, but kSomeNotAsMeant without --fix. A folder with no matching files succeeds,
  // as 0 equals 0.
  const bool all_good = options.fix_dir ? counts.fixed == reports.size()
                                        : counts.verdicts.at("as-meant") == reports.size();
  return all_good ? kAllAsMeant : kSomeNotAsMeant;
}

}  // namespace qor4::inspect
