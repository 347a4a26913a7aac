#include "batch/chunk_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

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

// Which of the looked-at lines write their template ahead (1 at their index), by the rules of
// plan_chunk; `image_of_line` says whose image is measured ahead.
std::vector<char> plan_writes_ahead(std::span<const RunLine> lines, const ChunkLooks& looks,
                                    std::span<const std::size_t> image_of_line,
                                    const OwnFiles& own_files) {
  const ChunkPaths& paths = looks.paths;
  const std::span<const PathIdentity> identities = looks.identities;
  std::vector<char> ahead(lines.size(), 0);
  FileUses uses;
  if (!note_uses(lines, paths, identities, uses)) {
    return ahead;  // nothing ahead
  }
  const std::size_t end = first_line_ending_batch(paths, identities, own_files);
  for (std::size_t i = 0; i < end; ++i) {
    const std::array<std::size_t, 4>& of = paths.of_line[i];
    if (of[0] == ChunkPaths::kNone || lines[i].verb != Verb::enroll ||
        image_of_line[i] == ChunkPlan::kNone) {
      continue;
    }
    const PathIdentity& written = identities[of[ChunkPaths::kTemplate]];
    const PathIdentity& image = identities[of[ChunkPaths::kImage]];
    const bool regular = written.kind == PathIdentity::Kind::file && written.regular;
    const bool record_over_record = regular && written.size > 0 && written.size <= 4;
    const bool roomy = std::find(looks.roomy_devices.begin(), looks.roomy_devices.end(),
                                 written.key.device) != looks.roomy_devices.end();
    const bool template_file =
        record_over_record || ((regular || written.kind == PathIdentity::Kind::missing) && roomy);
    if (!template_file || image.kind != PathIdentity::Kind::file || !image.regular ||
        looks.configuration_opens[of[ChunkPaths::kConfiguration]] == 0) {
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

// Which images of `lines` are measured ahead, into `plan`: the distinct images of the
// well-formed lines that no fact covers.
void plan_measures(std::span<const RunLine> lines, const FileFacts& facts, ChunkPlan& plan) {
  plan.image_of_line.assign(lines.size(), ChunkPlan::kNone);
  const char* previous = nullptr;  // the image of the line before, looked up already
  std::size_t previous_image = ChunkPlan::kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RunLine& line = lines[i];
    const char* image = line.paths.imagefile;
    if (!line.well_formed) {
      continue;
    }
    if (previous != nullptr && std::strcmp(image, previous) == 0) {
      plan.image_of_line[i] = previous_image;
      continue;
    }
    previous = image;
    previous_image = ChunkPlan::kNone;
    if (facts.images.contains(image)) {
      continue;
    }
    const auto [found, added] = plan.image_index.try_emplace(image, plan.images.size());
    if (added) {
      plan.images.emplace_back(image);
    }
    previous_image = found->second;
    plan.image_of_line[i] = previous_image;
  }
}

// Whether the policy lets enrolments write ahead: without a journal, and with a thread beside
// the caller's to write on.
bool policy_writes_ahead(const Policy& policy) {
  return policy.writes_ahead() && policy.jobs > 1;
}

}  // namespace

std::size_t lines_to_look_at(std::span<const RunLine> lines, const FileFacts& facts,
                             const Policy& policy) {
  if (!policy_writes_ahead(policy)) {
    return 0;
  }
  for (std::size_t i = lines.size(); i > 0; --i) {
    const RunLine& line = lines[i - 1];
    if (line.well_formed && line.verb == Verb::enroll &&
        !facts.images.contains(line.paths.imagefile)) {
      return i;
    }
  }
  return 0;
}

ChunkPlan plan_chunk(std::span<const RunLine> lines, const FileFacts& facts,
                     const ChunkLooks& looks, const Policy& policy, const OwnFiles& own) {
  ChunkPlan plan;
  plan_measures(lines, facts, plan);
  plan.writes_ahead.assign(lines.size(), 0);
  plan.write_begin.assign(plan.images.size() + 1, 0);
  const std::size_t looked = looks.paths.of_line.size();
  if (!policy_writes_ahead(policy) || looked == 0 || looked > lines.size()) {
    return plan;
  }
  const std::vector<char> ahead =
      plan_writes_ahead(lines.first(looked), looks, plan.image_of_line, own);
  std::copy(ahead.begin(), ahead.end(), plan.writes_ahead.begin());
  // Each image's writes, in line order: counted, then placed.
  for (std::size_t i = 0; i < looked; ++i) {
    if (ahead[i] != 0) {
      ++plan.write_begin[plan.image_of_line[i] + 1];
    }
  }
  for (std::size_t image = 0; image < plan.images.size(); ++image) {
    plan.write_begin[image + 1] += plan.write_begin[image];
  }
  plan.write_lines.resize(plan.write_begin.back());
  std::vector<std::size_t> placed(plan.write_begin.begin(), plan.write_begin.end() - 1);
  for (std::size_t i = 0; i < looked; ++i) {
    if (ahead[i] != 0) {
      plan.write_lines[placed[plan.image_of_line[i]]++] = i;
    }
  }
  return plan;
}

}  // namespace qor4::batch
