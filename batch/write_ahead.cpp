#include "write_ahead.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "enrolment.h"
#include "sys_io.h"
#include "template_record.h"

namespace qor4::batch {

namespace {

// One file, as identify_path tells it apart from the others.
struct FileName {
  PathIdentity::Kind kind = PathIdentity::Kind::file;
  FileKey key;
  std::string_view name;  // empty for an existing file
  bool operator==(const FileName&) const = default;
};
struct FileNameHash {
  std::size_t operator()(const FileName& file) const {
    return FileKeyHash()(file.key) ^ std::hash<std::string_view>()(file.name);
  }
};

// How a chunk's lines use one file.
struct Uses {
  // The enrolment whose template it is, when that is the file's first use.
  std::size_t writer = ChunkPaths::kNone;
  // The first line that writes it (an enrolment's template, a log), kNone for none.
  std::size_t first_write = ChunkPaths::kNone;
};

}  // namespace

namespace {

using FileUses = std::unordered_map<FileName, Uses, FileNameHash>;

FileName name_of(const PathIdentity& identity) {
  return FileName{identity.kind, identity.key, identity.name};
}

// Notes one use of a file by line `line` in `role`. Only the first use decides who may write
// it ahead: every later one comes after that write, which its line waits for in turn.
void note_use(FileUses& uses, const PathIdentity& identity, std::size_t line, std::size_t role,
              bool enrols) {
  const bool writes = role == ChunkPaths::kLog || (role == ChunkPaths::kTemplate && enrols);
  const auto [entry, first] = uses.try_emplace(name_of(identity));
  if (first) {
    entry->second.writer = role == ChunkPaths::kTemplate && enrols ? line : ChunkPaths::kNone;
  }
  if (writes && entry->second.first_write == ChunkPaths::kNone) {
    entry->second.first_write = line;
  }
}

// Each use of each file, in line order and, within a line, in its steps' order: false when a
// path's file is not known (it may be any file).
bool note_uses(std::span<const RunLine> lines, const ChunkPaths& paths,
               std::span<const PathIdentity> identities, FileUses& uses) {
  std::size_t previous = ChunkPaths::kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (paths.of_line[i][0] == ChunkPaths::kNone) {
      continue;
    }
    for (std::size_t role = 0; role < 4; ++role) {
      const std::size_t distinct = paths.of_line[i][role];
      // The configuration, the image or the log of the line before, used again the same way, is
      // no file's first use and writes nothing new (a template may be written this time).
      if (role != ChunkPaths::kTemplate && previous != ChunkPaths::kNone &&
          paths.of_line[previous][role] == distinct) {
        continue;
      }
      const PathIdentity& identity = identities[distinct];
      if (identity.kind == PathIdentity::Kind::unknown) {
        return false;
      }
      if (identity.kind != PathIdentity::Kind::never) {  // else no line can open it
        note_use(uses, identity, i, role, lines[i].verb == Verb::enroll);
      }
    }
    previous = i;
  }
  return true;
}

// The first line that names one of the batch's own files in a role that ends the batch: the
// status or explain file in any role, any of them as a template or log (lines.size() for none).
std::size_t first_line_ending_batch(const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities, const OwnFiles& own) {
  const auto is_file = [&](std::size_t index) {
    return identities[index].kind == PathIdentity::Kind::file;
  };
  const auto read_refused = [&](std::size_t index) {
    return is_file(index) && own.read_as(identities[index].key) != BatchFailure::none;
  };
  const auto write_refused = [&](std::size_t index) {
    return is_file(index) && own.written_as(identities[index].key) != BatchFailure::none;
  };
  for (std::size_t i = 0; i < paths.of_line.size(); ++i) {
    const std::array<std::size_t, 4>& of = paths.of_line[i];
    if (of[0] == ChunkPaths::kNone) {
      continue;
    }
    if (std::any_of(of.begin(), of.end(), read_refused) ||
        write_refused(of[ChunkPaths::kTemplate]) || write_refused(of[ChunkPaths::kLog])) {
      return i;
    }
  }
  return paths.of_line.size();
}

// Whether a line before `line` writes the file.
bool written_before(const FileUses& uses, const PathIdentity& identity, std::size_t line) {
  const auto found = uses.find(name_of(identity));
  return found != uses.end() && found->second.first_write < line;
}

}  // namespace

std::vector<char> plan_writes_ahead(std::span<const RunLine> lines, const ChunkPaths& paths,
                                    std::span<const PathIdentity> identities,
                                    std::span<const char> configuration_opens,
                                    std::span<const char> image_ahead,
                                    std::span<const dev_t> roomy_devices,
                                    const OwnFiles& own_files) {
  std::vector<char> ahead(lines.size(), 0);
  FileUses uses;
  if (!note_uses(lines, paths, identities, uses)) {
    return ahead;  // nothing ahead
  }
  const std::size_t end = first_line_ending_batch(paths, identities, own_files);
  for (std::size_t i = 0; i < end; ++i) {
    const std::array<std::size_t, 4>& of = paths.of_line[i];
    if (of[0] == ChunkPaths::kNone || lines[i].verb != Verb::enroll || image_ahead[i] == 0) {
      continue;
    }
    const PathIdentity& written = identities[of[ChunkPaths::kTemplate]];
    const PathIdentity& image = identities[of[ChunkPaths::kImage]];
    const bool regular = written.kind == PathIdentity::Kind::file && written.regular;
    const bool record_over_record = regular && written.size > 0 && written.size <= 4;
    const bool roomy = std::find(roomy_devices.begin(), roomy_devices.end(), written.key.device) !=
                       roomy_devices.end();
    const bool template_file =
        record_over_record || ((regular || written.kind == PathIdentity::Kind::missing) && roomy);
    if (!template_file || image.kind != PathIdentity::Kind::file || !image.regular ||
        configuration_opens[of[ChunkPaths::kConfiguration]] == 0) {
      continue;
    }
    const Uses& own = uses.at(name_of(written));
    ahead[i] = own.writer == i && !written_before(uses, image, i) &&
                       !written_before(uses, identities[of[ChunkPaths::kConfiguration]], i)
                   ? 1
                   : 0;
  }
  return ahead;
}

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
