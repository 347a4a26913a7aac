/*
 * Builds the files, names and manifests that batch tests run on, and turns what a run leaves
 * behind into text that can be compared. build_scene fills a directory, scene_paths lists names
 * that resolve inside it, and random_manifest draws lines from those names. run_as_processes works
 * through the same manifest by starting one program per line, which gives statuses to hold a batch
 * against. describe_tree and check_disagreements then reduce files and statuses to strings, where
 * equal text or an empty string means agreement. The pool's names are mostly relative, so a
 * manifest has to run with the scene as its working directory.
 */
#include "tests/batch/batch_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/tiff_builder.h"

namespace qor4::test {

namespace fs = std::filesystem;

std::string batch_program() {
  return QOR4_BATCH_PROGRAM;
}

namespace {

// A TIFF whose directory promises `width` x `height` rows that the file does not hold yet: the
// reader refuses it until enough bytes have been appended after the directory.
std::vector<std::uint8_t> rows_missing_tiff(std::uint32_t width, std::uint32_t height) {
  // The offset passed here is a placeholder, since only the number of entries is wanted. The real
  // offset is the first byte after the directory: 8 for the header, 2 for the entry count, 12 per
  // entry and 4 for the next-directory offset, so 10 entries would give 134.
  const std::size_t entries = grayscale_entries(width, height, 0).size();
  const auto pixel_data = static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
  TiffBuilder builder;
  builder.directory(grayscale_entries(width, height, pixel_data));
  return builder.bytes();
}

// The width is widened before multiplying so that the product is not computed in 32 bits.
std::vector<std::uint8_t> ramp_tiff(std::uint32_t width, std::uint32_t height, std::uint8_t first) {
  return grayscale_tiff(width, height, ramp(std::size_t{width} * height, first));
}

}  // namespace

// Expects a directory without these names in it, because creating a link over an existing name
// throws. The hard links come last, as their targets must already exist, while a symlink may be
// made before its target.
void build_scene(const fs::path& dir) {
  fs::create_directories(dir);
  write_bytes(dir / "a.tif", uniform_tiff(300, 300, 100));
  write_bytes(dir / "b.tif", uniform_tiff(300, 300, 151));
  write_bytes(dir / "c.tif", ramp_tiff(64, 48, 7));
  write_bytes(dir / "d.tif", uniform_tiff(640, 640, 255));
  write_bytes(dir / "fail21.tif", uniform_tiff(30, 30, 21));  // enrolment FAIL
  write_bytes(dir / "fail19.tif", uniform_tiff(30, 30, 19));  // matching FAIL
  std::vector<std::uint8_t> big_endian = uniform_tiff(16, 16, 90);
  // Only the two byte-order marks change; the bytes after them stay as uniform_tiff wrote them.
  big_endian[0] = 'M';
  big_endian[1] = 'M';
  write_bytes(dir / "mm.tif", big_endian);
  std::vector<std::uint8_t> cut = uniform_tiff(40, 40, 80);
  cut.resize(cut.size() / 2);
  write_bytes(dir / "cut.tif", cut);
  write_bytes(dir / "grows.tif", rows_missing_tiff(8, 4));         // an image and a log at once
  write_bytes(dir / "overwritten.tif", uniform_tiff(20, 20, 60));  // an image and a template
  write_bytes(dir / "t_good", template_file_bytes(100.0F));
  write_text(dir / "t_short", "ab");
  write_text(dir / "t_long", "0123456789");
  write_text(dir / "qor4.conf", "");
  write_text(dir / "log_old", "an earlier line\n");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "sub");
  // A link's relative target is resolved from the folder holding the link, so this one reaches
  // a.tif in the scene's root.
  fs::create_symlink("../a.tif", dir / "sub" / "a_link.tif");
  fs::create_symlink("t_new", dir / "t_symlink");  // dangling until an enrolment writes t_new
  fs::create_symlink("log_main", dir / "log_symlink");
  fs::create_hard_link(dir / "b.tif", dir / "b_hard.tif");
  fs::create_hard_link(dir / "log_old", dir / "log_hard");
  fs::create_hard_link(dir / "t_good", dir / "t_hard");
}

// Many names are aliases of one file, through "./", "..", symlinks and hard links, and some names
// appear in several roles: log_main can be an image, a template, a configuration or a log. Lines
// drawn from the pool can therefore depend on what earlier lines wrote.
PathPool scene_paths() {
  PathPool pool;
  pool.images = {"a.tif",     "./a.tif",   "sub/a_link.tif",  "sub/../b.tif", "b_hard.tif",
                 "c.tif",     "d.tif",     "fail21.tif",      "fail19.tif",   "mm.tif",
                 "cut.tif",   "grows.tif", "overwritten.tif", "missing.tif",  "folder",
                 "/dev/null", "/dev/zero", "t_good",          "log_main",     ""};
  // A run that writes to /dev/full gets an error for lack of space, and missing/t has no parent
  // folder to be created in.
  pool.templates = {"t_new",     "t_symlink", "t_good",          "t_hard",    "t_short", "t_long",
                    "t_other",   "folder",    "overwritten.tif", "missing/t", "./t_new", "log_main",
                    "/dev/full", ""};
  pool.configs = {"qor4.conf", "./qor4.conf", "folder", "missing.conf", "t_new", "log_main", ""};
  pool.logs = {"log_main", "./log_main", "log_symlink", "log_old",     "log_hard",   "grows.tif",
               "folder",   "/dev/full",  "/dev/null",   "missing/log", "log_second", ""};
  return pool;
}

// The same generator state repeats a manifest within one build. Another compiler or standard
// library may give a different one, since the language fixes neither the distributions' algorithm
// nor the order in which the picks of one + chain are evaluated.
std::string random_manifest(std::mt19937& random, const PathPool& pool, int lines) {
  // The list must not be empty, or size() - 1 would wrap around. The result refers into the list,
  // so no string is copied until it is appended.
  const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> verbs = {"enroll", "match",       "enroll",
                                          "match",  "enroll_qor4", "match_qor4"};
  // The entry with a NUL is given an explicit length, because construction from a plain literal
  // would stop at the NUL. It still has five fields, so the NUL alone sets it apart from a line
  // that runs.
  const std::vector<std::string> malformed = {
      "",
      "enroll\ta.tif\tt_new\tqor4.conf",
      "match\ta.tif\tt_new\tqor4.conf\tlog_main\textra",
      "verify\ta.tif\tt_new\tqor4.conf\tlog_main",
      "Enroll\ta.tif\tt_new\tqor4.conf\tlog_main",
      std::string("enroll\ta.tif\0x\tt\tqor4.conf\tlog_main", 33),
      "\r",
      "#enroll\ta.tif\tt_new\tqor4.conf\tlog_main"};  // a run commented out: nothing runs
  std::string manifest;
  for (int i = 0; i < lines; ++i) {
    // Of 30 equally likely values, 0 gives a malformed line and 1 a well-formed line with a CR at
    // its end.
    const int kind = std::uniform_int_distribution<int>(0, 29)(random);
    if (kind == 0) {
      manifest += pick(malformed);
    } else {
      manifest += pick(verbs) + "\t" + pick(pool.images) + "\t" + pick(pool.templates) + "\t" +
                  pick(pool.configs) + "\t" + pick(pool.logs);
      if (kind == 1) {
        manifest += "\r";  // the CR belongs to the log's name
      }
    }
    manifest += "\n";
  }
  if (std::uniform_int_distribution<int>(0, 1)(random) == 1 && !manifest.empty()) {
    manifest.pop_back();  // a last line without LF still counts
  }
  return manifest;
}

// Runs the lines strictly one after another, each program finishing before the next starts, so a
// later line sees the files the earlier ones left. The result has one "number, tab, status" line
// per line that is neither blank nor a comment.
std::string run_as_processes(const fs::path& dir, const std::string& manifest,
                             const std::vector<Limit>& limits) {
  std::string statuses;
  std::size_t start = 0;
  int number = 0;
  while (start < manifest.size()) {
    std::size_t stop = manifest.find('\n', start);
    if (stop == std::string::npos) {
      stop = manifest.size();
    }
    const std::string line = manifest.substr(start, stop - start);
    // When the last line has no LF, stop is the manifest's size and start passes it, which ends
    // the loop. A final LF likewise adds no empty line.
    start = stop + 1;
    ++number;
    if (line.empty() || line == "\r" || line.front() == '#') {
      continue;  // a blank line or a comment: no run, no status, the numbers go on
    }
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Empty fields are kept: a line ending in a tab after four fields yields a fifth, empty one,
    // and the program is still run with an empty log name.
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(
          line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) {
        break;
      }
      from = tab + 1;
    }
    // This status stands for a line that starts no program: a wrong number of fields, a NUL, or an
    // unknown verb such as "verify" or "Enroll".
    int status = 1;
    // A program argument ends at its first NUL, so such a line could not be passed on whole.
    const bool has_nul = line.find('\0') != std::string::npos;
    if (fields.size() == 5 && !has_nul) {
      const std::string& verb = fields[0];
      std::string program;
      if (verb == "enroll" || verb == "enroll_qor4") {
        program = enroll_program();
      } else if (verb == "match" || verb == "match_qor4") {
        program = match_program();
      }
      if (!program.empty()) {
        const RunResult result = run_program(program, {fields[1], fields[2], fields[3], fields[4]},
                                             Launch{.directory = dir.string(), .limits = limits});
        // A program ended by a signal has no exit status of its own to record, so the comparison
        // stops here.
        if (result.signal != 0) {
          throw std::runtime_error("a program was killed by signal " +
                                   std::to_string(result.signal));
        }
        status = result.exit_code;
      }
    }
    statuses += std::to_string(number) + "\t" + std::to_string(status) + "\n";
  }
  return statuses;
}

// Gives -1 when the batch does not start, is killed or exits with anything but 0, so the arguments
// must describe a batch without a failing line. The figure is in KiB, the unit Linux uses for
// ru_maxrss.
long batch_peak_memory_kib(const fs::path& dir, const std::vector<std::string>& arguments) {
  const pid_t pid = start_program(batch_program(), arguments, Launch{.directory = dir.string()});
  if (pid < 0) {
    return -1;
  }
  struct rusage usage {};
  const int status = wait_for(pid, &usage);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): ru_maxrss is a union member in glibc
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Paths are relative to the root, and neither inode numbers nor times are included, so two scenes
// built separately can compare equal. Link counts are included, so replacing a hard-linked file by
// a new one shows even when the bytes match.
std::string describe_tree(const fs::path& dir) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = it->path().lexically_relative(dir);
    // The link itself is examined, not its target, so a dangling link is described like any other.
    const fs::file_status status = it->symlink_status();
    std::ostringstream entry;
    entry << relative.string() << " ";
    if (fs::is_symlink(status)) {
      entry << "link -> " << fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entry << "folder";
    } else if (fs::is_regular_file(status)) {
      struct stat file {};
      ::lstat(it->path().c_str(), &file);
      entry << "file links=" << file.st_nlink << " mode=" << std::oct << (file.st_mode & 07777)
            << std::dec;
      const std::vector<std::uint8_t> bytes = read_bytes(it->path());
      // Short files in full, so that a difference reads; long ones by size and a hash.
      if (bytes.size() <= 200) {
        entry << " text=\"";
        for (const std::uint8_t byte : bytes) {
          // Backslash and quote are escaped along with unprintable bytes, which keeps the text
          // unambiguous: an LF appears as \x0a, a backslash as \x5c.
          if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
            entry << static_cast<char>(byte);
          } else {
            // The width applies to one output only and is set again for each byte; int{byte} makes
            // the stream print a number, not a character.
            entry << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int{byte}
                  << std::dec;
          }
        }
        entry << "\"";
      } else {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const std::uint8_t byte : bytes) {
          // The multiplication wraps modulo 2^64, and each step builds on the last, so the order
          // of the bytes counts as well as their values.
          hash = (hash ^ byte) * 0x100000001b3ULL;
        }
        entry << " size=" << bytes.size() << " hash=" << std::hex << hash << std::dec;
      }
    } else {
      entry << "other";
    }
    entries.push_back(entry.str());
  }
  // Directory iteration has no specified order, so without sorting equal trees could give
  // different text.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) {
    text += entry + "\n";
  }
  return text;
}

namespace {

// "LINE<TAB>STATUS..." lines as line number to status, the rest of each line dropped.
std::map<std::string, std::string> statuses_by_line(const std::string& text) {
  // Keys stay text, so iteration puts line "10" before line "2". A line number seen twice keeps
  // its last status.
  std::map<std::string, std::string> by_line;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    const std::size_t end = line.find('\t', tab + 1);
    by_line[line.substr(0, tab)] =
        line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1);
  }
  return by_line;
}

}  // namespace

// Compares in both directions. A line that only the check names is a disagreement, even with
// status "?", while a line that only the run names counts as foreseen with status 0. Lines
// foreseen as "?" that did run are counted in unknown, not compared.
std::string check_disagreements(const std::string& check_output, const std::string& statuses,
                                int& unknown) {
  const std::map<std::string, std::string> foreseen = statuses_by_line(check_output);
  const std::map<std::string, std::string> ran = statuses_by_line(statuses);
  std::string disagreements;
  unknown = 0;
  for (const auto& [line, status] : foreseen) {
    if (!ran.contains(line)) {
      disagreements += "line " + line + ": check gives " + status + ", the run has no such line\n";
    }
  }
  for (const auto& [line, status] : ran) {
    const auto found = foreseen.find(line);
    const std::string predicted = found == foreseen.end() ? "0" : found->second;
    if (predicted == "?") {
      ++unknown;
    } else if (predicted != status) {
      disagreements += "line " + line + ": check gives " + predicted + ", the run " + status + "\n";
    }
  }
  return disagreements;
}

// One status other than 0 is enough for 5: "1\t0\n2\t2\n" gives 5, and an empty text gives 0. Each
// line must end in LF, as run_as_processes writes them, because the scan moves on from that LF.
int expected_batch_exit(const std::string& statuses) {
  std::size_t start = 0;
  while (start < statuses.size()) {
    const std::size_t stop = statuses.find('\n', start);
    // Searching backwards from the line's end takes the text after its last tab as the status.
    const std::size_t tab = statuses.rfind('\t', stop);
    if (statuses.substr(tab + 1, stop - tab - 1) != "0") {
      return 5;
    }
    start = stop + 1;
  }
  return 0;
}

}  // namespace qor4::test
