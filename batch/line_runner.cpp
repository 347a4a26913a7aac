#include "batch/line_runner.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "batch/file_role.h"
#include "batch/own_descriptors.h"
#include "shared/sys_io.h"

namespace qor4::batch {

namespace {

// The descriptors free below RLIMIT_NOFILE, counted up to `enough`. An open takes the lowest free
// number, so the free numbers counted from 0 are those the batch's opens get.
std::size_t free_descriptors(std::size_t enough) {
  struct rlimit limit {};
  if (sys::descriptor_limit(limit) != 0) {
    return 0;
  }
  std::size_t free = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur && fd <= INT_MAX && free < enough; ++fd) {
    struct stat file {};
    if (sys::file_status(static_cast<int>(fd), file) != 0 && errno == EBADF) {
      ++free;
    }
  }
  return free;
}

}  // namespace

void LineRunner::start_preparing(Chunk& chunk) {
  // What the round before measured and no line took becomes known first.
  state_.ahead.finish();
  constexpr std::size_t kSliceLines = 256;
  const std::size_t lines = chunk.lines.size();
  const std::size_t slices = (lines + kSliceLines - 1) / kSliceLines;
  chunk.known.reset(makes_known_ ? lines : 0, slices);
  preparing_.start(slices, [&chunk, lines, this](std::size_t slice, unsigned /*thread*/) {
    const std::size_t begin = slice * kSliceLines;
    const std::size_t end = std::min(begin + kSliceLines, lines);
    parse_chunk_lines(chunk, begin, end);
    if (makes_known_) {
      chunk.known.make(chunk.lines, begin, end, slice, state_.facts);
    }
  });
}

OwnFiles LineRunner::keys_of(const StatusFiles& files, const std::optional<FileKey>& manifest,
                             const Policy& policy, const Journal& journal) {
  // A file that cannot be looked at has no key: no line is found to write it.
  OwnFiles keys;
  keys.manifest = manifest;
  if (policy.records_lines) {
    keys.journal = journal.key();
  }
  static_cast<void>(key_of_descriptor(files.status_file, keys.status_file));
  static_cast<void>(key_of_descriptor(files.explain_file, keys.explain_file));
  return keys;
}

LineResult LineRunner::report_file_read(const RunLine& line) {
  constexpr std::size_t kMostChecked = std::size_t{1} << 16;
  LineResult refused;
  // A path through one of the batch's own descriptors opens nothing; one that cannot be looked
  // at is no file of the batch's.
  const auto reads_report_file = [&](const char* path, FileRole role) {
    if (read_paths_checked_.contains(path)) {
      return false;
    }
    struct stat file {};
    if (!names_own_descriptor(path) && sys::path_status(path, file) == 0) {
      refused.failure = state_.own_files.read_as(key_of(file));
      refused.failed_role = role;
      if (refused.failure != BatchFailure::none) {
        return true;
      }
    }
    if (read_paths_checked_.size() == kMostChecked) {
      read_paths_checked_.clear();
    }
    read_paths_checked_.emplace(path);
    return false;
  };
  // The files the line reads: its configuration, its image and a matching's template.
  for (const FileRole role : {FileRole::configuration, FileRole::image, FileRole::template_file}) {
    if ((role != FileRole::template_file || line.verb == Verb::match) &&
        reads_report_file(path_in_role(line.paths, role), role)) {
      return refused;
    }
  }
  return LineResult{};
}

DescriptorShare share_descriptors(unsigned jobs) {
  const unsigned threads = jobs > 1 ? jobs - 1 : 0;
  const std::size_t free = free_descriptors(1 + threads + LogAppender::kMostKeptOpen);
  const std::size_t left = free > 0 ? free - 1 : 0;  // the line's own
  DescriptorShare share;
  share.jobs = 1 + static_cast<unsigned>(std::min<std::size_t>(threads, left));
  share.logs = left - (share.jobs - 1);
  return share;
}

LineResult LineRunner::run_line(const RunLine& line, const ManifestPlace& place,
                                const Measurement* replayed) {
  if (!line.well_formed) {
    return LineResult{ExitStatus::usage};
  }
  if (check_reads_) {
    const LineResult refused = report_file_read(line);
    if (refused.failure != BatchFailure::none) {
      return refused;
    }
  }
  const KnownMatching* known = running_ == nullptr ? nullptr : running_->find(place.in_chunk);
  if (known != nullptr) {
    LineResult result;
    const bool same_log = known->same_log && place.in_chunk == last_taken_ + 1;
    if (take_known_matching(state_, line, place, *known, same_log, running_->bytes(*known),
                            result)) {
      last_taken_ = place.in_chunk;
      return result;
    }
  }
  return run_steps(state_, line, place, replayed);
}

}  // namespace qor4::batch
