#include "runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "enrolment.h"
#include "image_measure.h"
#include "journal.h"
#include "manifest.h"
#include "matching.h"
#include "measure_pool.h"
#include "result_log.h"
#include "run_steps.h"
#include "sys_io.h"
#include "table.h"
#include "template_record.h"

namespace qor4::batch {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr int kExitDone = 0;
constexpr int kExitTrouble = 2;
// Lines read and measured ahead at a time: bounds memory whatever the manifest's length.
constexpr std::size_t kChunkLines = 8192;
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
constexpr std::size_t kOutputFlushBytes = std::size_t{64} << 10;

// The signals that end a process by default and can be held back: the batch holds them in every
// thread for its whole run, so that none ends it inside a line (a log line half written), and a
// thread of its own takes them; the batch then stops between two lines, by that signal.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);  // refused for the few the C library keeps for itself
  }
  return set;
}

class SignalWatch {
 public:
  // Call before any other thread starts: the threads started later inherit the mask.
  SignalWatch() {
    const sigset_t set = stop_signals();
    static_cast<void>(::pthread_sigmask(SIG_BLOCK, &set, nullptr));
    // A program past the file size limit or writing to a pipe without reader is not killed
    // before it reports the failed write (it holds its signals while writing); the batch has the
    // same failures reported to it instead of dying of them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    static_cast<void>(::sigaction(SIGXFSZ, &ignore, nullptr));
    static_cast<void>(::sigaction(SIGPIPE, &ignore, nullptr));
    // The watcher lives as long as the process: it waits in sigwait, which nothing else ends.
    std::thread([this, set] {
      int signal = 0;
      if (::sigwait(&set, &signal) == 0) {
        requested_.store(signal);
      }
    }).detach();
  }
  // The signal that asked the batch to stop, or 0.
  [[nodiscard]] int requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> requested_{0};
};

// Ends the process by the signal that asked it to stop, as it would have ended without handler.
[[noreturn]] void stop_by_signal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  static_cast<void>(::sigaction(signal, &fallback, nullptr));
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  static_cast<void>(::pthread_sigmask(SIG_UNBLOCK, &only, nullptr));
  static_cast<void>(::raise(signal));
  ::_exit(128 + signal);
}

void complain(const std::string& message) {
  const std::string text = "qor4_batch: " + message + "\n";
  static_cast<void>(::write(kStandardError, text.data(), text.size()));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<std::uint64_t>()(key.inode * 0x9e3779b97f4a7c15ULL ^ key.device);
  }
};
// Maps keyed by path that are looked up by any string without making a std::string of it.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};
template <typename Value>
using PathMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
using PathSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

FileKey key_of(const struct stat& file) {
  return {file.st_dev, file.st_ino};
}

// What the lines of one batch have learnt about its files. Every entry stays true as long as
// nothing outside the batch changes the files, and it is dropped as soon as a line of the batch
// writes the file it is about.
struct FileFacts {
  // Marks the file `path` names as written by the batch now.
  void written(const char* path) {
    struct stat file {};
    if (::stat(path, &file) == 0) {
      last_write_[key_of(file)] = write_count_++;
    }
  }
  void written(const FileKey& key) { last_write_[key] = write_count_++; }
  [[nodiscard]] std::uint64_t now() const { return write_count_; }
  // True when a line wrote the file since `moment` (a now() value).
  [[nodiscard]] bool written_since(const FileKey& key, std::uint64_t moment) const {
    const auto found = last_write_.find(key);
    return found != last_write_.end() && found->second >= moment;
  }

  struct Image {
    // True once this batch has seen the file as it was measured (a worker's or a line's fstat):
    // its path then keeps naming that file, and only a write by the batch changes it. False for a
    // table's row until a line checks it (its device differs between nodes).
    bool seen = true;
    dev_t device = 0;
    ino_t inode = 0;
    FileStamp stamp;
    std::uint64_t measured_at = 0;
    Measurement measurement;
  };
  PathMap<Image> images;

  struct Template {
    FileKey key;  // cppcheck-suppress unusedStructMember ; read when the entry is looked up
    float value = 0.0F;
    std::uint64_t read_at = 0;
  };
  PathMap<Template> templates;

  // Configuration files (regular files or folders) that opened for reading: they still do.
  PathSet configurations;

  // When each file the batch wrote was last written, on a count of writes.
  std::unordered_map<FileKey, std::uint64_t, FileKeyHash> last_write_;
  std::uint64_t write_count_ = 1;
};

// Progress on standard error, only when it is a terminal.
class Progress {
 public:
  explicit Progress(std::uint64_t total) : enabled_(::isatty(kStandardError) == 1), total_(total) {}
  void update(std::uint64_t done, bool last = false) {
    if (!enabled_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(250)) {
      return;
    }
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done - first_) / seconds : 0.0;
    std::array<char, 160> text{};
    int length = 0;
    if (total_ > 0 && rate > 0) {
      const double left = static_cast<double>(total_ - std::min(done, total_)) / rate;
      length = std::snprintf(text.data(), text.size(),
                             "\r%llu of %llu lines, %.0f lines/s, %.0f s left   ",
                             static_cast<unsigned long long>(done),
                             static_cast<unsigned long long>(total_), rate, left);
    } else {
      length = std::snprintf(text.data(), text.size(), "\r%llu lines, %.0f lines/s   ",
                             static_cast<unsigned long long>(done), rate);
    }
    if (length > 0) {
      static_cast<void>(write_all(kStandardError,
                                  std::string_view(text.data(), static_cast<std::size_t>(length))));
    }
    if (last) {
      static_cast<void>(write_all(kStandardError, "\n"));
    }
  }
  void starting_at(std::uint64_t line) { first_ = line; }

 private:
  bool enabled_;
  std::uint64_t total_;
  std::uint64_t first_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

// Counts the lines of a manifest file, for the progress display.
std::uint64_t count_lines(int fd) {
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t lines = 0;
  off_t at = 0;
  char last = '\n';
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      break;
    }
    const auto size = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < size; ++i) {
      lines += buffer[i] == '\n' ? 1U : 0U;
    }
    last = buffer[size - 1];
    at += got;
  }
  return lines + (last != '\n' ? 1 : 0);
}

// Logs kept open at most: well below the usual limit of 1,024 descriptors.
constexpr std::size_t kMaxOpenLogs = 256;
constexpr std::size_t kPage = 4096;

// Filesystems whose close(2) of a regular file reports nothing that the writes did not: there a
// log may stay open between lines. (A network filesystem may report a failed write-back only at
// the close, which a process would see as status 8.)
bool on_local_filesystem(int fd) {
  constexpr std::array<std::int64_t, 5> kLocal = {
      0xEF53,      // ext2, ext3, ext4
      0x01021994,  // tmpfs
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x2FC12FC1,  // zfs
  };
  struct statfs filesystem {};
  if (::fstatfs(fd, &filesystem) != 0) {
    return false;
  }
  return std::find(kLocal.begin(), kLocal.end(), static_cast<std::int64_t>(filesystem.f_type)) !=
         kLocal.end();
}

// A manifest line's bytes with each TAB made a NUL: the five fields as C strings.
struct LinePaths {
  std::string bytes;
  RunPaths paths;
};
void split_paths(std::string_view line, LinePaths& out) {
  out.bytes.assign(line);
  out.bytes.push_back('\0');
  std::array<const char*, 5> fields{};
  std::size_t field = 0;
  fields[0] = out.bytes.data();
  for (std::size_t i = 0; i < out.bytes.size(); ++i) {
    if (out.bytes[i] == '\t') {
      out.bytes[i] = '\0';
      fields.at(++field) = &out.bytes.at(i + 1);
    }
  }
  out.paths.imagefile = fields[1];
  out.paths.templatefile = fields[2];
  out.paths.configfile = fields[3];
  out.paths.outputfile = fields[4];
}

// Standard output, written in blocks; a failed write ends the batch.
class StatusOutput {
 public:
  void add(std::uint64_t line, ExitStatus status) {
    if (!held_.empty()) {
      held_.push_back({line, status});
      return;
    }
    format(line, status);
  }
  // Keeps the line's status (and every one after it) back until release(): its effects are not
  // complete yet. Returns where to settle it.
  std::size_t hold(std::uint64_t line) {
    held_.push_back({line, ExitStatus::ok});
    return held_.size() - 1;
  }
  void settle(std::size_t slot, ExitStatus status) { held_.at(slot).status = status; }
  void release() {
    for (const Held& held : held_) {
      format(held.line, held.status);
    }
    held_.clear();
  }
  [[nodiscard]] bool full() const { return text_.size() >= kOutputFlushBytes; }
  bool flush() {
    const bool written = write_all(kStandardOutput, text_);
    text_.clear();
    return written;
  }

 private:
  void format(std::uint64_t line, ExitStatus status) {
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%llu\t%d\n",
                                     static_cast<unsigned long long>(line), to_exit_code(status));
    text_.append(text.data(), static_cast<std::size_t>(length));
  }

  struct Held {
    std::uint64_t line;
    ExitStatus status;
  };
  std::vector<Held> held_;
  std::string text_;
};

class Runner {
 public:
  Runner(unsigned jobs, Journal* journal, StatusOutput& output)
      : pool_(jobs), journal_(journal), output_(output) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    // The threads may still be measuring this chunk's images, whose paths and results are members
    // destroyed before the pool: they finish first.
    pool_.finish();
    for (const auto& [path, log] : open_logs_) {
      static_cast<void>(::close(log.fd));
    }
  }

  FileFacts& facts() { return facts_; }

  // Measures ahead the regular-file images of `lines` that no entry covers yet.
  void measure_ahead(std::span<const std::string_view> lines) {
    finish_round();
    round_paths_.clear();
    round_index_.clear();
    ManifestLine parsed;
    for (const std::string_view line : lines) {
      if (parse_manifest_line(line, parsed) && !facts_.images.contains(parsed.image) &&
          !round_index_.contains(parsed.image)) {
        round_index_.emplace(std::string(parsed.image), round_paths_.size());
        round_paths_.emplace_back(parsed.image);
      }
    }
    round_results_.assign(round_paths_.size(), MeasuredImage{});
    round_taken_.assign(round_paths_.size(), 0);
    round_started_at_ = facts_.now();
    pool_.start(round_paths_, round_results_);
  }

  // Waits for the measurements still running, keeping those no line has taken yet.
  void finish_round() {
    pool_.finish();
    for (std::size_t i = 0; i < round_paths_.size(); ++i) {
      if (round_taken_[i] == 0) {
        take_measured(i);
      }
    }
    round_paths_.clear();
    round_index_.clear();
  }
  // Runs one manifest line as its program would; `replayed` is the measurement a journal kept
  // for a line being run again after a kill.
  ExitStatus run_line(std::string_view line, std::uint64_t number, std::uint64_t offset,
                      const Measurement* replayed) {
    ManifestLine parsed;
    if (!parse_manifest_line(line, parsed)) {
      return ExitStatus::usage;
    }
    split_paths(line, paths_);
    const RunPaths& paths = paths_.paths;
    ExitStatus status = configuration(paths);
    Measurement measured;
    if (status == ExitStatus::ok) {
      if (replayed != nullptr) {
        measured = *replayed;
        status = exit_status_of_image(measured.status);
      } else {
        status = line_image(paths.imagefile, measured);
      }
    }
    float template_value = 0.0F;
    if (status == ExitStatus::ok && parsed.verb == Verb::match) {
      status = read_template_once(paths.templatefile, template_value);
    }
    if (status != ExitStatus::ok) {
      return status;
    }
    if (journal_ != nullptr) {
      // Every status before this line is out before its record: a resume from the record then
      // runs again only this line and lines without effects, and loses no status.
      if (!output_.flush()) {
        output_failed_ = true;
        return ExitStatus::ok;
      }
      JournalRecord record;
      record.line = number;
      record.manifest_offset = offset;
      record.log_size = log_size_for_journal(paths.outputfile);
      record.image_status = measured.status;
      record.level = measured.level;
      if (!journal_->write(record)) {
        journal_failed_ = true;
        return ExitStatus::ok;  // not applied: the caller stops before printing
      }
    }
    if (parsed.verb == Verb::enroll) {
      const Outcome outcome = enrolment_outcome(measured.level);
      if (outcome == Outcome::ok) {
        flush_group();
        status = write_template(paths.templatefile, measured.level.mean);
        facts_.written(paths.templatefile);
      }
      if (status == ExitStatus::ok) {
        status = append(paths.outputfile, enrolment_log_line(paths, outcome));
      }
    } else {
      const Outcome outcome = matching_outcome(measured.level);
      const float score = reported_score(outcome, measured.level.quotient, template_value);
      status = append(paths.outputfile, matching_log_line(paths, outcome, score));
    }
    return status;
  }

  // Reports the line's status: held back while its log line waits in the group.
  void report(std::uint64_t number, ExitStatus status) {
    if (!line_in_group_) {
      output_.add(number, status);
      return;
    }
    line_in_group_ = false;
    group_.slots.push_back(output_.hold(number));
    // A write holds at most one page boundary of the file, inside its last line: a kill that
    // stops it there tears no more than a write of that line alone could.
    if ((static_cast<std::size_t>(group_.size_before) + group_.bytes.size()) / kPage !=
        static_cast<std::size_t>(group_.size_before) / kPage) {
      flush_group();
    }
  }

  // Writes the lines gathered for one log with one write. When it falls short (a full disk, a
  // size limit), the log is cut back to its size before and the lines are written one at a time,
  // as separate runs would, each with its own status.
  void flush_group() {
    if (group_.fd < 0) {
      return;
    }
    const iovec all{group_.bytes.data(), group_.bytes.size()};
    if (write_log_parts(group_.fd, &all, 1, group_.bytes.size(),
                        SignalsDuringWrite::held_by_caller) != ExitStatus::ok) {
      struct stat file {};
      const bool cut_back = sys::truncate_to(group_.fd, group_.size_before) == 0 &&
                            ::fstat(group_.fd, &file) == 0 && file.st_size == group_.size_before;
      std::size_t start = 0;
      for (std::size_t i = 0; i < group_.slots.size(); ++i) {
        const std::size_t end = group_.ends[i];
        iovec one{&group_.bytes.at(start), end - start};
        const ExitStatus status = cut_back ? write_log_parts(group_.fd, &one, 1, end - start,
                                                             SignalsDuringWrite::held_by_caller)
                                           : ExitStatus::log_write_failed;
        output_.settle(group_.slots[i], status);
        start = end;
      }
    }
    output_.release();
    group_.fd = -1;
    group_.bytes.clear();
    group_.ends.clear();
    group_.slots.clear();
  }

  [[nodiscard]] bool journal_failed() const { return journal_failed_; }
  [[nodiscard]] bool output_failed() const { return output_failed_; }

 private:
  ExitStatus configuration(const RunPaths& paths) {
    if (facts_.configurations.contains(paths.configfile)) {
      return ExitStatus::ok;
    }
    flush_group();  // every look at the filesystem sees the lines before as written
    const ExitStatus status = check_configuration(paths);
    struct stat file {};
    // A pipe or a device may behave differently at the next open; only these stay as they are.
    if (status == ExitStatus::ok && ::stat(paths.configfile, &file) == 0 &&
        (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode))) {
      facts_.configurations.emplace(paths.configfile);
    }
    return status;
  }

  ExitStatus line_image(const char* path, Measurement& measured) {
    // A regular file this batch has seen and not written since gives what it gave: the open that
    // succeeded then succeeds again, and the file holds the same bytes.
    const auto known = facts_.images.find(path);
    if (known != facts_.images.end() && known->second.seen &&
        !facts_.written_since(FileKey{known->second.device, known->second.inode},
                              known->second.measured_at)) {
      measured = known->second.measurement;
      return exit_status_of_image(measured.status);
    }
    // Measured ahead in this chunk: taken once measured, unless a line wrote the file since.
    const auto ahead = round_index_.find(std::string_view(path));
    if (ahead != round_index_.end() && round_taken_[ahead->second] == 0) {
      const std::size_t item = ahead->second;
      pool_.wait_for(item);
      if (take_measured(item)) {
        const FileFacts::Image& image = facts_.images.find(std::string_view(path))->second;
        measured = image.measurement;
        return exit_status_of_image(measured.status);
      }
    }
    flush_group();
    const int fd = sys::open_for_reading(path);
    if (fd < 0) {
      return ExitStatus::image_unopenable;
    }
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
      const auto found = facts_.images.find(path);
      if (found != facts_.images.end() && fits(found->second, file)) {
        measured = found->second.measurement;
        found->second.seen = true;
        found->second.device = file.st_dev;
        found->second.inode = file.st_ino;
      } else {
        measured = measure_image_file(fd, pool_.caller_workspace());
        facts_.images[path] = FileFacts::Image{true,           file.st_dev,  file.st_ino,
                                               stamp_of(file), facts_.now(), measured};
      }
    } else {
      measured = measure_image_file(fd, pool_.caller_workspace());
    }
    static_cast<void>(sys::close(fd));
    return exit_status_of_image(measured.status);
  }

  // Moves the measurement of round item `item` (finished) into the facts: true when it counts,
  // false when the file was not a regular file or a line wrote it since the round began (what a
  // thread read may then be of no moment of the batch).
  bool take_measured(std::size_t item) {
    round_taken_[item] = 1;
    const MeasuredImage& result = round_results_[item];
    if (!result.measured ||
        facts_.written_since(FileKey{result.device, static_cast<ino_t>(result.stamp.inode)},
                             round_started_at_)) {
      return false;
    }
    FileFacts::Image& image = facts_.images[round_paths_[item]];
    image =
        FileFacts::Image{true,         result.device,     static_cast<ino_t>(result.stamp.inode),
                         result.stamp, round_started_at_, result.measurement};
    return true;
  }

  // A table's row fits the file when its stamp does (the device is not compared) and the batch
  // has not written the file.
  [[nodiscard]] bool fits(const FileFacts::Image& image, const struct stat& file) const {
    return image.stamp == stamp_of(file) && !facts_.written_since(key_of(file), image.measured_at);
  }

  // Appends the line to the log. A regular file on a local filesystem stays open for the lines
  // after (its close cannot fail there, so the close a process makes would change nothing);
  // anything else is opened and closed for each line, as a process does.
  ExitStatus append(const char* path, const LogLine& line) {
    const auto open = open_logs_.find(path);
    if (open != open_logs_.end() && journal_ == nullptr) {
      // Gathered with the lines before when they go to the same log and nothing else happened
      // in between (every other effect and every look at the filesystem flushes the group).
      if (group_.fd != open->second.fd) {
        flush_group();
        struct stat file {};
        if (::fstat(open->second.fd, &file) != 0) {
          return write_log_line(open->second.fd, line, SignalsDuringWrite::held_by_caller);
        }
        group_.fd = open->second.fd;
        group_.size_before = file.st_size;
      }
      const LogLineParts parts = log_line_parts(line);
      for (int i = 0; i < parts.count; ++i) {
        const iovec& part = parts.parts.at(static_cast<std::size_t>(i));
        group_.bytes.append(static_cast<const char*>(part.iov_base), part.iov_len);
      }
      group_.ends.push_back(group_.bytes.size());
      facts_.written(open->second.key);
      line_in_group_ = true;
      return ExitStatus::ok;  // settled when the group is written
    }
    flush_group();
    if (open != open_logs_.end()) {
      const ExitStatus status =
          write_log_line(open->second.fd, line, SignalsDuringWrite::held_by_caller);
      facts_.written(open->second.key);
      return status;
    }
    int fd = -1;
    const ExitStatus opened = open_log(path, fd);
    if (opened != ExitStatus::ok) {
      return opened;
    }
    struct stat file {};
    const bool known = ::fstat(fd, &file) == 0;
    if (known && S_ISREG(file.st_mode) && on_local_filesystem(fd) &&
        open_logs_.size() < kMaxOpenLogs) {
      open_logs_.emplace(path, OpenLog{fd, key_of(file)});
      const ExitStatus status = write_log_line(fd, line, SignalsDuringWrite::held_by_caller);
      facts_.written(key_of(file));
      return status;
    }
    const ExitStatus status =
        close_log(fd, write_log_line(fd, line, SignalsDuringWrite::held_by_caller));
    if (known) {
      facts_.written(key_of(file));
    }
    return status;
  }

  ExitStatus read_template_once(const char* path, float& value) {
    const auto found = facts_.templates.find(path);
    if (found != facts_.templates.end() &&
        !facts_.written_since(found->second.key, found->second.read_at)) {
      value = found->second.value;
      return ExitStatus::ok;
    }
    flush_group();
    const ExitStatus status = read_template(path, value);
    struct stat file {};
    if (status == ExitStatus::ok && ::stat(path, &file) == 0 && S_ISREG(file.st_mode)) {
      facts_.templates[path] = FileFacts::Template{key_of(file), value, facts_.now()};
    }
    return status;
  }

  MeasurePool pool_;
  // The images of the current chunk being measured ahead, by path.
  std::vector<std::string> round_paths_;
  std::vector<MeasuredImage> round_results_;
  std::vector<char> round_taken_;
  PathMap<std::size_t> round_index_;
  std::uint64_t round_started_at_ = 0;
  Journal* journal_;
  FileFacts facts_;
  StatusOutput& output_;
  struct OpenLog {
    int fd = -1;
    FileKey key;  // cppcheck-suppress unusedStructMember ; marked written with each line
  };
  PathMap<OpenLog> open_logs_;
  struct Group {
    int fd = -1;  // -1: no line waits
    off_t size_before = 0;
    std::string bytes;
    std::vector<std::size_t> ends;   // where each line's bytes end
    std::vector<std::size_t> slots;  // where each line's status waits
  };
  Group group_;
  bool line_in_group_ = false;
  LinePaths paths_;
  bool journal_failed_ = false;
  bool output_failed_ = false;
};

struct ManifestFile {
  ManifestFile() = default;
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;
  ManifestFile(ManifestFile&&) = delete;
  ManifestFile& operator=(ManifestFile&&) = delete;
  int fd = -1;
  bool owned = false;
  ~ManifestFile() {
    if (owned) {
      static_cast<void>(::close(fd));
    }
  }
};

bool open_manifest(const std::string& path, ManifestFile& manifest) {
  if (path == "-") {
    manifest.fd = kStandardInput;
    return true;
  }
  manifest.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  manifest.owned = manifest.fd >= 0;
  if (manifest.fd < 0) {
    complain("cannot open the manifest " + path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

struct ManifestIdentity {
  std::uint64_t size = 0;
  std::uint64_t hash = kFnvOffset;
};

// Folds a line just read into the manifest's identity; `consumed` is what the reader moved past.
void add_to_identity(ManifestIdentity& identity, std::string_view line, std::uint64_t consumed) {
  identity.hash = fnv1a(line, identity.hash);
  if (consumed > line.size()) {
    identity.hash = fnv1a(std::string_view("\n"), identity.hash);
  }
  identity.size += consumed;
}

bool identify_manifest(int fd, ManifestIdentity& identity) {
  ManifestReader reader(fd);
  std::string_view line;
  std::uint64_t before = 0;
  for (;;) {
    const ManifestReader::Next next = reader.next(line);
    if (next != ManifestReader::Next::line) {
      return next == ManifestReader::Next::end;
    }
    add_to_identity(identity, line, reader.offset() - before);
    before = reader.offset();
  }
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  std::array<std::uint8_t, 1 << 16> block{};
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
  }
  static_cast<void>(::close(fd));
  return ok;
}

// Loads every table into the runner's facts, or refuses them all with a message.
bool load_tables(const BatchOptions& options, int manifest_fd, FileFacts& facts) {
  if (options.tables.empty()) {
    return true;
  }
  if (options.manifest == "-") {
    complain("--table needs the manifest as a file, not standard input");
    return false;
  }
  ManifestIdentity identity;
  if (!identify_manifest(manifest_fd, identity) || ::lseek(manifest_fd, 0, SEEK_SET) != 0) {
    complain("cannot read the manifest " + options.manifest + ": " + std::strerror(errno));
    return false;
  }
  std::vector<TableRow> all_rows;
  for (const std::string& table : options.tables) {
    std::vector<std::uint8_t> bytes;
    if (!read_whole_file(table, bytes)) {
      complain("cannot read the table " + table + ": " + std::strerror(errno));
      return false;
    }
    TableHeader header;
    std::vector<TableRow> rows;
    const TableProblem problem = decode_table(bytes, header, rows);
    if (problem != TableProblem::none) {
      complain(table + ": " + table_problem_text(problem));
      return false;
    }
    if (header.manifest_size != identity.size || header.manifest_hash != identity.hash) {
      complain(table + ": measured for another manifest (shard " + std::to_string(header.shard) +
               "/" + std::to_string(header.shards) + "), not " + options.manifest);
      return false;
    }
    if (header.shards == 0 || header.shard >= header.shards) {
      complain(table + ": names shard " + std::to_string(header.shard) + "/" +
               std::to_string(header.shards) + ", which does not exist");
      return false;
    }
    all_rows.insert(all_rows.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
  }
  for (TableRow& row : all_rows) {
    FileFacts::Image image;
    image.seen = false;
    image.stamp = row.stamp;
    image.measured_at = 0;  // before every write of the batch
    image.measurement = Measurement{row.status, row.level};
    facts.images[std::move(row.path)] = image;
  }
  return true;
}

// The lines of the manifest read ahead at a time.
struct Chunk {
  std::string bytes;
  std::vector<std::size_t> starts;
  std::vector<std::uint64_t> offsets;  // where each line starts in the manifest
  std::vector<std::string_view> lines;
};

enum class ChunkRead : std::uint8_t { more, last, failed };

ChunkRead read_chunk(ManifestReader& reader, Chunk& chunk) {
  chunk.bytes.clear();
  chunk.starts.clear();
  chunk.offsets.clear();
  chunk.lines.clear();
  ChunkRead result = ChunkRead::more;
  while (chunk.starts.size() < kChunkLines && chunk.bytes.size() < kChunkBytes) {
    std::string_view line;
    const std::uint64_t offset = reader.offset();
    const ManifestReader::Next next = reader.next(line);
    if (next == ManifestReader::Next::read_failed) {
      return ChunkRead::failed;
    }
    if (next == ManifestReader::Next::end) {
      result = ChunkRead::last;
      break;
    }
    chunk.starts.push_back(chunk.bytes.size());
    chunk.offsets.push_back(offset);
    chunk.bytes.append(line);
  }
  const std::string_view all(chunk.bytes);
  for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
    const std::size_t stop = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : all.size();
    chunk.lines.push_back(all.substr(chunk.starts[i], stop - chunk.starts[i]));
  }
  return result;
}

// One batch run: the manifest, the journal, the runner and where the lines have got to.
class BatchRun {
 public:
  BatchRun(const BatchOptions& options, const SignalWatch& signals, ManifestFile& manifest,
           Journal& journal)
      : options_(options),
        signals_(signals),
        manifest_(manifest),
        journal_(journal),
        runner_(options.jobs, journal.is_open() ? &journal : nullptr, output_),
        reader_(manifest.fd) {}

  int run() {
    if (!load_tables(options_, manifest_.fd, runner_.facts())) {
      return kExitTrouble;
    }
    bool finished = false;
    if (!resume(finished)) {
      return kExitTrouble;
    }
    if (finished) {
      return kExitDone;
    }
    struct stat manifest_file {};
    const bool counted = ::isatty(kStandardError) == 1 &&
                         ::fstat(manifest_.fd, &manifest_file) == 0 &&
                         S_ISREG(manifest_file.st_mode);
    Progress progress(counted ? count_lines(manifest_.fd) : 0);
    progress.starting_at(line_number_);
    first_line_ = line_number_ + 1;
    Chunk chunk;
    for (;;) {
      const ChunkRead read = read_chunk(reader_, chunk);
      if (read == ChunkRead::failed) {
        complain("cannot read the manifest " + options_.manifest + ": " + std::strerror(errno));
        return kExitTrouble;
      }
      if (!run_chunk(chunk, progress)) {
        return kExitTrouble;
      }
      if (read == ChunkRead::last) {
        break;
      }
    }
    if (journal_.is_open() && !write_finished()) {
      return kExitTrouble;
    }
    progress.update(line_number_, true);
    return kExitDone;
  }

 private:
  // With --resume and a journal that holds a record: continues at the recorded line.
  bool resume(bool& finished) {
    if (!options_.resume || !journal_.is_open() || !journal_.latest(resumed_)) {
      return true;
    }
    if (!reader_.skip_to(resumed_.manifest_offset)) {
      complain("the journal " + options_.journal + " does not belong to the manifest " +
               options_.manifest);
      return false;
    }
    finished = resumed_.kind == JournalRecord::Kind::finished;
    line_number_ = resumed_.line - 1;
    replayed_ = Measurement{resumed_.image_status, resumed_.level};
    return true;
  }

  bool run_chunk(const Chunk& chunk, Progress& progress) {
    runner_.measure_ahead(chunk.lines);
    for (std::size_t i = 0; i < chunk.lines.size(); ++i) {
      if (signals_.requested() != 0) {
        runner_.flush_group();
        static_cast<void>(output_.flush());
        stop_by_signal(signals_.requested());
      }
      if (!run_one(chunk.lines[i], chunk.offsets[i])) {
        return false;
      }
      progress.update(line_number_);
    }
    // The lines of a chunk are written before the next chunk's images are measured ahead.
    runner_.flush_group();
    return flush_output();
  }

  bool run_one(std::string_view line, std::uint64_t offset) {
    ++line_number_;
    if (replayed_.has_value()) {
      // The line a kill may have stopped part way: its log goes back to the size recorded.
      ManifestLine parsed;
      if (parse_manifest_line(line, parsed)) {
        LinePaths paths;
        split_paths(line, paths);
        restore_log(paths.paths.outputfile, resumed_.log_size);
      }
    }
    const ExitStatus status =
        runner_.run_line(line, line_number_, offset, replayed_.has_value() ? &*replayed_ : nullptr);
    replayed_.reset();
    if (runner_.output_failed()) {
      complain("cannot write standard output: " + std::string(std::strerror(errno)));
      return false;
    }
    if (runner_.journal_failed()) {
      complain("cannot write the journal " + options_.journal + ": " + std::strerror(errno));
      return false;
    }
    runner_.report(line_number_, status);
    // The first status goes out at once, so that an output that cannot be written stops the
    // batch after one line; later ones go out in blocks.
    const bool first = line_number_ == first_line_;
    if (first) {
      runner_.flush_group();
    }
    return !(output_.full() || first) || flush_output();
  }

  bool flush_output() {
    if (!output_.flush()) {
      complain("cannot write standard output: " + std::string(std::strerror(errno)));
      return false;
    }
    return true;
  }

  bool write_finished() {
    JournalRecord finished;
    finished.kind = JournalRecord::Kind::finished;
    finished.line = line_number_;
    finished.manifest_offset = reader_.offset();
    if (!journal_.write(finished)) {
      complain("cannot write the journal " + options_.journal + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  const BatchOptions& options_;
  const SignalWatch& signals_;
  ManifestFile& manifest_;
  Journal& journal_;
  StatusOutput output_;
  Runner runner_;
  ManifestReader reader_;
  std::uint64_t line_number_ = 0;
  std::uint64_t first_line_ = 1;
  std::optional<Measurement> replayed_;
  JournalRecord resumed_;
};

}  // namespace

int run_batch(const BatchOptions& options) {
  // Static: the watcher thread refers to it until the process ends.
  static SignalWatch signals;
  ManifestFile manifest;
  if (!open_manifest(options.manifest, manifest)) {
    return kExitTrouble;
  }
  Journal journal;
  if (!options.journal.empty() && !journal.open(options.journal.c_str(), options.resume)) {
    complain("cannot open the journal " + options.journal + ": " + std::strerror(errno));
    return kExitTrouble;
  }
  BatchRun run(options, signals, manifest, journal);
  return run.run();
}

int run_measure(const MeasureOptions& options) {
  ManifestFile manifest;
  if (!open_manifest(options.manifest, manifest)) {
    return kExitTrouble;
  }
  // The distinct image paths in order of first appearance; path i belongs to shard i mod N.
  ManifestIdentity identity;
  ManifestReader reader(manifest.fd);
  std::unordered_set<std::string> seen;
  std::vector<std::string> mine;
  std::uint64_t distinct = 0;
  std::uint64_t before = 0;
  std::string_view line;
  ManifestReader::Next next = reader.next(line);
  for (; next == ManifestReader::Next::line; next = reader.next(line)) {
    add_to_identity(identity, line, reader.offset() - before);
    before = reader.offset();
    ManifestLine parsed;
    if (parse_manifest_line(line, parsed) && seen.emplace(parsed.image).second) {
      if (distinct % options.shards == options.shard) {
        mine.emplace_back(parsed.image);
      }
      ++distinct;
    }
  }
  if (next == ManifestReader::Next::read_failed) {
    complain("cannot read the manifest " + options.manifest + ": " + std::strerror(errno));
    return kExitTrouble;
  }
  seen.clear();

  std::vector<MeasuredImage> results(mine.size());
  {
    MeasurePool pool(options.jobs);
    pool.measure(mine, results);
  }
  std::vector<TableRow> rows;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (results[i].measured) {
      rows.push_back(TableRow{std::move(mine[i]), results[i].stamp, results[i].measurement.status,
                              results[i].measurement.level});
    }
  }
  TableHeader header;
  header.shard = options.shard;
  header.shards = options.shards;
  header.manifest_size = identity.size;
  header.manifest_hash = identity.hash;
  const std::vector<std::uint8_t> bytes = encode_table(header, rows);

  // Written under a temporary name in the same folder, then renamed: a table that has its final
  // name is whole.
  const std::string temporary = options.output + ".partial." + std::to_string(::getpid());
  constexpr mode_t kMode = 0666;
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kMode);
  if (fd < 0) {
    complain("cannot write the table " + options.output + ": " + std::strerror(errno));
    return kExitTrouble;
  }
  const bool written =
      write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()),  // NOLINT
                                     bytes.size()));
  const int saved_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), options.output.c_str()) != 0) {
    const int reason = !written ? saved_errno : errno;
    static_cast<void>(::unlink(temporary.c_str()));
    complain("cannot write the table " + options.output + ": " + std::strerror(reason));
    return kExitTrouble;
  }
  return kExitDone;
}

}  // namespace qor4::batch
