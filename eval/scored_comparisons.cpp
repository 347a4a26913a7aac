/*
 * Groups logged comparisons by score code with a counting sort. Logs are filled first, one
 * comparison at a time; the build then reads them twice, once to count each code and once to put
 * each comparison in its place. Score and subject numbers are translated through the caller's two
 * maps on the way. The build consumes the logs: their blocks are freed during the second reading
 * and they end empty.
 */
#include "eval/scored_comparisons.h"

namespace qor4::eval {

namespace {

template <typename Record>
void append(std::vector<std::vector<Record>>& blocks, const Record& record) {
  // A full block is left alone and a new one is reserved at its final size, so push_back never
  // moves a record. When the outer vector grows, it moves only the blocks' handles.
  if (blocks.empty() || blocks.back().size() == ComparisonLog::kBlock) {
    blocks.emplace_back().reserve(ComparisonLog::kBlock);
  }
  blocks.back().push_back(record);
}

// Counts per code into starts[code + 1], then turns the counts into starts.
void to_starts(std::vector<std::uint64_t>& starts) {
  // Counts of 2, 0 and 3 for codes 0 to 2 arrive as {0, 2, 0, 3} and become {0, 2, 2, 5}: code 1
  // has the empty range [2, 2), and the last entry is the total.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    starts[i] += starts[i - 1];
  }
}

// Each code's comparisons counted into starts[code + 1], then the counts turned into starts.
void count_codes(const std::vector<std::vector<ComparisonLog::Scored>>& blocks,
                 std::span<const std::uint32_t> code_of_score, std::vector<std::uint64_t>& starts) {
  for (const auto& block : blocks) {
    for (const ComparisonLog::Scored& record : block) {
      // The shift by one leaves starts[0] at zero. It needs each score number to be inside the map
      // and each code below `codes`, as neither is checked.
      ++starts[code_of_score[record.score] + 1];
    }
  }
}

// The mated comparisons into their codes' places, each block freed once read.
void place_mated(ComparisonLog& log, std::span<const std::uint32_t> code_of_score,
                 std::span<const std::uint32_t> subject_of, std::vector<std::uint64_t>& next,
                 ScoredComparisons& built) {
  for (auto& block : log.mated) {
    for (const ComparisonLog::Scored& record : block) {
      // Taking the place also advances it, so comparisons of one code keep the order of the logs
      // and, within a log, the order they were added in.
      built.mated_subjects[next[code_of_score[record.score]]++] = subject_of[record.subject];
    }
    // Swapping with an empty vector releases the memory now; clear() would keep the capacity and
    // raise the peak.
    std::vector<ComparisonLog::Scored>().swap(block);
  }
  log.mated.clear();
}

// The non-mated comparisons into their codes' places, the probe's subject from its run.
void place_non_mated(ComparisonLog& log, std::span<const std::uint32_t> code_of_score,
                     std::span<const std::uint32_t> subject_of, std::vector<std::uint64_t>& next,
                     ScoredComparisons& built) {
  // The run state lives outside the block loop because a run may continue into the next block. Run
  // lengths add up to the number of records, so the iterator is not read past the end. Runs {5, 3}
  // and {9, 2} give the first three records subject_of[5] and the next two subject_of[9].
  auto run = log.probe_runs.begin();
  std::uint64_t left_in_run = 0;
  std::uint32_t probe = 0;
  for (auto& block : log.non_mated) {
    for (const ComparisonLog::Scored& record : block) {
      while (left_in_run == 0) {
        left_in_run = run->comparisons;
        probe = subject_of[run->probe];
        ++run;
      }
      --left_in_run;
      built.non_mated_pairs[next[code_of_score[record.score]]++] =
          SubjectPair{probe, subject_of[record.subject]};
    }
    std::vector<ComparisonLog::Scored>().swap(block);
  }
  log.non_mated.clear();
  log.probe_runs.clear();
}

}  // namespace

void ComparisonLog::add_mated(std::uint32_t score, std::uint32_t subject) {
  append(mated, Scored{score, subject});
}

void ComparisonLog::add_non_mated(std::uint32_t score, std::uint32_t probe,
                                  std::uint32_t template_subject) {
  append(non_mated, Scored{score, template_subject});
  // Only the latest run is compared: probes 5, 5, 9, 5 make three runs, and merging the two of 5
  // would break the match with the records' order.
  if (probe_runs.empty() || probe_runs.back().probe != probe) {
    probe_runs.push_back(ProbeRun{probe, 0});
  }
  ++probe_runs.back().comparisons;
}

ScoredComparisons build_scored_comparisons(std::span<ComparisonLog> logs, std::uint32_t codes,
                                           std::span<const std::uint32_t> code_of_score,
                                           std::uint32_t subjects,
                                           std::span<const std::uint32_t> subject_of) {
  ScoredComparisons built;
  built.subjects = subjects;
  built.codes = codes;
  built.mated_starts.assign(std::size_t{codes} + 1, 0);
  built.non_mated_starts.assign(std::size_t{codes} + 1, 0);
  // All logs are counted before any comparison is placed, since a code's start depends on the
  // lower codes' counts in every log. With no codes, both arrays are {0} and the totals are zero.
  for (const ComparisonLog& log : logs) {
    count_codes(log.mated, code_of_score, built.mated_starts);
    count_codes(log.non_mated, code_of_score, built.non_mated_starts);
  }
  to_starts(built.mated_starts);
  to_starts(built.non_mated_starts);
  built.mated_subjects.resize(built.mated_starts.back());
  built.non_mated_pairs.resize(built.non_mated_starts.back());
  // Each code's next free place, from its start.
  std::vector<std::uint64_t> next(built.mated_starts.begin(), built.mated_starts.end() - 1);
  for (ComparisonLog& log : logs) {
    place_mated(log, code_of_score, subject_of, next, built);
  }
  // Placing the mated comparisons moved each entry on to its code's end, so the positions are set
  // afresh from the other starts.
  next.assign(built.non_mated_starts.begin(), built.non_mated_starts.end() - 1);
  for (ComparisonLog& log : logs) {
    place_non_mated(log, code_of_score, subject_of, next, built);
  }
  return built;
}

}  // namespace qor4::eval
