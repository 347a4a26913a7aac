#include "plan_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "eval_io.h"
#include "image_tree.h"
#include "option_parser.h"
#include "output_block.h"
#include "pair_draw.h"
#include "plan_warnings.h"
#include "shell_words.h"
#include "subjects.h"
#include "sys_io.h"
#include "usage_texts.h"

namespace qor4::eval {

namespace {

constexpr int kExitRefused = kExitUnreadable;  // an input or output that cannot be used
constexpr std::uint32_t kNoSubject = std::numeric_limits<std::uint32_t>::max();

enum class Pairs : std::uint8_t { all, mated, mated_plus };

struct PlanOptions {
  std::string images;
  std::string templates;
  std::string config;
  std::string log;
  Pairs pairs = Pairs::all;
  std::uint32_t non_mated = 0;  // N of mated+N
  std::uint64_t seed = kDefaultSeed;
  std::string subject;
  std::string labels;
  bool help = false;
};

template <typename Number>
bool parse_number(std::string_view text, Number& number) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  return status == std::errc() && end == text.data() + text.size();
}

bool parse_pairs(std::string_view text, PlanOptions& options) {
  if (text == "all") {
    options.pairs = Pairs::all;
    return true;
  }
  if (text == "mated") {
    options.pairs = Pairs::mated;
    return true;
  }
  constexpr std::string_view kMatedPlus = "mated+";
  if (text.starts_with(kMatedPlus) &&
      parse_number(text.substr(kMatedPlus.size()), options.non_mated)) {
    options.pairs = Pairs::mated_plus;
    return true;
  }
  return false;
}

// The option's text field, or nullptr for --pairs, --seed and unknown words.
std::string* text_field(std::string_view name, PlanOptions& options) {
  if (name == "--images") {
    return &options.images;
  }
  if (name == "--templates") {
    return &options.templates;
  }
  if (name == "--config") {
    return &options.config;
  }
  if (name == "--log") {
    return &options.log;
  }
  if (name == "--subject") {
    return &options.subject;
  }
  if (name == "--labels") {
    return &options.labels;
  }
  return nullptr;
}

bool set_option(std::string_view name, std::string_view value, PlanOptions& options,
                std::string& error) {
  if (std::string* field = text_field(name, options)) {
    if (value.empty()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    *field = value;
    return true;
  }
  if (name == "--pairs" && !parse_pairs(value, options)) {
    error = "--pairs is all, mated or mated+N, not " + std::string(value);
    return false;
  }
  if (name == "--seed" && !parse_number(value, options.seed)) {
    error = "--seed is a whole number from 0 to 2^64-1, not " + std::string(value);
    return false;
  }
  return true;
}

bool check_required(const PlanOptions& options, std::string& error) {
  for (const auto& [name, field] :
       {std::pair{"--images", &options.images}, std::pair{"--templates", &options.templates},
        std::pair{"--config", &options.config}, std::pair{"--log", &options.log}}) {
    if (field->empty()) {
      error = std::string(name) + " is missing";
      return false;
    }
  }
  if (!options.subject.empty() && !options.labels.empty()) {
    error = "--subject and --labels exclude each other";
    return false;
  }
  return true;
}

// Options in the tools' one grammar (command_options), each at most once; no operands.
bool parse_options(std::span<const char* const> arguments, PlanOptions& options,
                   std::string& error) {
  using command_options::Value;
  constexpr std::size_t kHelp = 0;
  constexpr auto kOptions = std::to_array<command_options::OptionRule>({
      {"help", 'h'},
      {"images", 0, Value::required},
      {"templates", 0, Value::required},
      {"config", 0, Value::required},
      {"log", 0, Value::required},
      {"pairs", 0, Value::required},
      {"seed", 0, Value::required},
      {"subject", 0, Value::required},
      {"labels", 0, Value::required},
  });
  command_options::ParsedWords parsed;
  if (!command_options::parse_words(arguments, kOptions, command_options::Order::options_first,
                                    parsed)) {
    error = parsed.error;
    return false;
  }
  if (command_options::has_option(parsed, kHelp)) {
    options.help = true;
    return true;
  }
  for (const command_options::Word& word : parsed.words) {
    if (word.option == command_options::kOperand) {
      error = "no operand is taken: " + word.value;
      return false;
    }
    if (!set_option(command_options::option_name(kOptions[word.option]), word.value, options,
                    error)) {
      return false;
    }
  }
  return check_required(options, error);
}

// The path as a message shows it: in quotes (complain_to() escapes its control bytes).
std::string shown(std::string_view path) {
  std::string text(1, '"');
  text.append(path);
  text.push_back('"');
  return text;
}

// Why a manifest field cannot hold the path, or nullptr. The batch splits lines at LF and fields
// at TAB; a CR ending the last field would be taken for a CRLF line end by most text tools.
const char* unholdable(std::string_view path, bool last_field) {
  if (path.find('\t') != std::string_view::npos) {
    return "it holds a TAB";
  }
  if (path.find('\n') != std::string_view::npos) {
    return "it holds a line feed";
  }
  if (last_field && path.ends_with('\r')) {
    return "it ends in a CR, which would end the manifest line";
  }
  return nullptr;
}

// mkdir -p, telling of each folder it creates.
bool make_folders(const std::string& path, std::unordered_set<std::string>& made, int err_fd,
                  std::string& error) {
  if (made.contains(path)) {
    return true;
  }
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && !prefix.ends_with('/') && !made.contains(prefix)) {
      if (sys::make_folder(prefix.c_str(), 0777) == 0) {
        complain_to(err_fd, "plan", "created folder " + prefix);
      } else {
        const int mkdir_error = errno;
        struct stat status {};
        if (mkdir_error != EEXIST || sys::path_status(prefix.c_str(), status) != 0 ||
            !S_ISDIR(status.st_mode)) {
          error = "cannot create folder " + prefix + ": " +
                  std::strerror(mkdir_error == EEXIST ? ENOTDIR : mkdir_error);
          return false;
        }
      }
      made.insert(prefix);
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

// The images with their subjects: the members of each subject as places in `with_subject`.
struct SubjectGroups {
  std::vector<std::uint32_t> subject;       // per image, kNoSubject when it has none
  std::vector<std::uint32_t> place;         // per image, its place in with_subject
  std::vector<std::uint32_t> with_subject;  // the images that have a subject, in image order
  std::vector<std::vector<std::uint32_t>> members;
};

SubjectGroups group_subjects(const SubjectRule& rule, const std::vector<std::string>& paths) {
  SubjectGroups groups;
  std::unordered_map<std::string, std::uint32_t> ids;
  groups.subject.assign(paths.size(), kNoSubject);
  groups.place.assign(paths.size(), kNoSubject);
  for (std::uint32_t image = 0; image < paths.size(); ++image) {
    const std::optional<std::string> name = subject_of(rule, paths[image]);
    if (!name) {
      continue;
    }
    const auto [at, added] = ids.try_emplace(*name, static_cast<std::uint32_t>(ids.size()));
    if (added) {
      groups.members.emplace_back();
    }
    groups.subject[image] = at->second;
    groups.place[image] = static_cast<std::uint32_t>(groups.with_subject.size());
    groups.members[at->second].push_back(groups.place[image]);
    groups.with_subject.push_back(image);
  }
  return groups;
}

// The templates a probe is matched against in the mated modes, as images in image order: its
// subject's other images, then for mated+N that many drawn from the images of other subjects.
void mated_templates(const SubjectGroups& groups, const PlanOptions& options, std::uint32_t probe,
                     std::vector<std::uint32_t>& drawn, std::vector<std::uint32_t>& templates) {
  templates.clear();
  if (groups.subject[probe] == kNoSubject) {
    return;
  }
  const std::vector<std::uint32_t>& own = groups.members[groups.subject[probe]];
  drawn.clear();
  if (options.pairs == Pairs::mated_plus) {
    SplitMix64 generator = probe_generator(options.seed, probe);
    const auto others = static_cast<std::uint32_t>(groups.with_subject.size() - own.size());
    draw_distinct(generator, options.non_mated, others, drawn);
    // The k-th image of another subject is at place k + (own places before it).
    std::size_t skipped = 0;
    for (std::uint32_t& rank : drawn) {
      while (skipped < own.size() && own[skipped] <= rank + skipped) {
        ++skipped;
      }
      rank += static_cast<std::uint32_t>(skipped);
    }
  }
  // Merge the two lists of places, leaving out the probe's own.
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < own.size() || b < drawn.size()) {
    std::uint32_t place = 0;
    if (b == drawn.size() || (a < own.size() && own[a] < drawn[b])) {
      place = own[a++];
    } else {
      place = drawn[b++];
    }
    if (place != groups.place[probe]) {
      templates.push_back(groups.with_subject[place]);
    }
  }
}

struct Manifest {
  std::vector<std::string> images;     // as written in the lines
  std::vector<std::string> templates;  // as written in the lines
};

bool check_paths(const PlanOptions& options, const Manifest& manifest, std::string& error) {
  const auto check = [&](std::string_view path, bool last_field) {
    if (const char* why = unholdable(path, last_field)) {
      error = "a manifest cannot hold the path " + shown(path) + ": " + why;
      return false;
    }
    return true;
  };
  if (!check(options.config, false) || !check(options.log, true)) {
    return false;
  }
  for (std::size_t image = 0; image < manifest.images.size(); ++image) {
    if (!check(manifest.images[image], false) || !check(manifest.templates[image], false)) {
      return false;
    }
  }
  return true;
}

// What plan warns of, from the images and the rule (the manifest is written all the same).
PlanFacts plan_facts(const PlanOptions& options, const SubjectRule& rule,
                     const std::vector<std::string>& below, const Manifest& manifest) {
  PlanFacts facts;
  facts.images = below.size();
  facts.default_rule = options.subject.empty() && options.labels.empty();
  facts.images_folder = options.images;
  facts.log = options.log;
  std::unordered_set<std::string> subjects;
  for (std::size_t image = 0; image < below.size(); ++image) {
    const std::optional<std::string> subject = subject_of(rule, manifest.images[image]);
    if (subject.has_value()) {
      ++facts.with_subject;
      if (subjects.insert(*subject).second) {
        facts.only_subject = *subject;
      }
    }
    if (below[image].find('/') == std::string::npos) {
      ++facts.images_in_top_folder;
      facts.top_folder_subject = subject.value_or("none");
    }
  }
  facts.subjects = subjects.size();
  struct stat log {};
  facts.log_holds_lines = sys::path_status(options.log.c_str(), log) == 0 && log.st_size > 0;
  return facts;
}

bool write_manifest(const PlanOptions& options, const Manifest& manifest,
                    const SubjectGroups& groups, OutputBlock& out, std::uint64_t& matchings) {
  // Each line is two copies: the probe's head and the template's tail.
  const std::string rest = "\t" + options.config + "\t" + options.log + "\n";
  std::vector<std::string> tails;
  tails.reserve(manifest.images.size());
  for (std::size_t image = 0; image < manifest.images.size(); ++image) {
    tails.push_back(manifest.templates[image] + rest);
    if (!append(out, "enroll\t") || !append(out, manifest.images[image]) || !append(out, "\t") ||
        !append(out, tails.back())) {
      return false;
    }
  }
  const auto count = static_cast<std::uint32_t>(manifest.images.size());
  std::vector<std::uint32_t> drawn;
  std::vector<std::uint32_t> templates;
  matchings = 0;
  for (std::uint32_t probe = 0; probe < count; ++probe) {
    const std::string head = "match\t" + manifest.images[probe] + "\t";
    if (options.pairs == Pairs::all) {
      for (std::uint32_t other = 0; other < count; ++other) {
        if (other != probe && !(append(out, head) && append(out, tails[other]))) {
          return false;
        }
      }
      matchings += count - 1;
      continue;
    }
    mated_templates(groups, options, probe, drawn, templates);
    for (const std::uint32_t other : templates) {
      if (!append(out, head) || !append(out, tails[other])) {
        return false;
      }
    }
    matchings += templates.size();
  }
  return flush(out);
}

}  // namespace

int run_plan(std::span<const char* const> arguments, int out_fd, int err_fd) {
  PlanOptions options;
  std::string error;
  if (!parse_options(arguments, options, error)) {
    complain_to(err_fd, "plan", error);
    static_cast<void>(write_text(err_fd, plan_usage()));
    return kExitUsage;
  }
  if (options.help) {
    OutputBlock out{out_fd};
    return append(out, plan_usage()) && flush(out) ? 0 : kExitRefused;
  }
  // The manifest's first line: this command line, as a POSIX shell reads it back.
  std::vector<std::string> command = {"qor4_eval", "plan"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string command_line;
  if (!shell_line(command, command_line, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  SubjectRule rule;
  if (!make_subject_rule(options.subject, options.labels, rule, error)) {
    complain_to(err_fd, "plan", error);
    return options.subject.empty() ? kExitRefused : kExitUsage;
  }

  std::vector<std::string> below;
  if (!list_images(options.images, below, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  if (below.empty()) {
    complain_to(err_fd, "plan", "no image (.tif or .tiff) under " + options.images);
    return kExitRefused;
  }
  if (below.size() >= kNoSubject) {
    complain_to(err_fd, "plan",
                "more than " + std::to_string(kNoSubject - 1) + " images under " + options.images);
    return kExitRefused;
  }
  Manifest manifest;
  manifest.images.reserve(below.size());
  manifest.templates.reserve(below.size());
  for (const std::string& path : below) {
    manifest.images.push_back(join_path(options.images, path));
    manifest.templates.push_back(join_path(options.templates, path) + ".tpl");
  }
  if (!check_paths(options, manifest, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  SubjectGroups groups;
  if (options.pairs != Pairs::all) {
    groups = group_subjects(rule, manifest.images);
    if (const std::size_t none = below.size() - groups.with_subject.size(); none > 0) {
      complain_to(err_fd, "plan",
                  std::to_string(none) + " of the images have no subject: they are enrolled, " +
                      "not matched");
    }
  }

  // The templates' folders, each made once.
  std::unordered_set<std::string> made;
  if (!make_folders(options.templates, made, err_fd, error)) {
    complain_to(err_fd, "plan", error);
    return kExitRefused;
  }
  for (const std::string& path : below) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos &&
        !make_folders(join_path(options.templates, path.substr(0, slash)), made, err_fd, error)) {
      complain_to(err_fd, "plan", error);
      return kExitRefused;
    }
  }

  for (const std::string& warning : plan_warnings(plan_facts(options, rule, below, manifest))) {
    complain_to(err_fd, "plan", warning);
  }
  OutputBlock out{out_fd};
  std::uint64_t matchings = 0;
  if (!append(out, kPlanLinePrefix) || !append(out, command_line.substr(kPlanWords.size())) ||
      !append(out, "\n") || !write_manifest(options, manifest, groups, out, matchings)) {
    complain_to(err_fd, "plan",
                std::string("cannot write the manifest: ") + std::strerror(out.error_number));
    return kExitRefused;
  }
  complain_to(
      err_fd, "plan",
      std::to_string(below.size()) + " enrolments, " + std::to_string(matchings) + " matchings");
  return 0;
}

int run_plan(std::span<const char* const> arguments) {
  return run_plan(arguments, STDOUT_FILENO, STDERR_FILENO);
}

bool planned_subject_rule(std::string_view first_line, PlannedRule& planned, std::string& error) {
  planned = PlannedRule{};
  if (!first_line.starts_with(kPlanLinePrefix)) {
    return true;
  }
  std::vector<std::string> words;
  if (!shell_words(first_line.substr(2), words) || words.size() < 2 || words[1] != "plan") {
    error = "its first line is not a command line as plan writes it";
    return false;
  }
  std::vector<const char*> arguments;
  for (std::size_t i = 2; i < words.size(); ++i) {
    arguments.push_back(words[i].c_str());
  }
  PlanOptions options;
  if (!parse_options(arguments, options, error)) {
    error = "its first line is not a command line of plan: " + error;
    return false;
  }
  planned.found = true;
  planned.subject = options.subject;
  planned.labels = options.labels;
  return true;
}

}  // namespace qor4::eval
