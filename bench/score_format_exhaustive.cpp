// Compares format_score with snprintf's "%8.6f" of the float widened to double (a NaN is expected
// as "nan", unsigned) on every one of the 2^32 float bit patterns, or with --sampled on every
// 997th pattern and on every float within two steps of a tie at the sixth decimal (both signs).
// scripts/check-score-format.sh builds and runs it.
// Usage: score_format_exhaustive [--sampled] [threads]   (threads: default all cores)
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/result_log.h"

namespace {

// What every thread adds to.
struct Tally {
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex report;
};

void check(Tally& tally, std::uint32_t pattern) {
  std::array<char, 64> expected{};
  const auto value = std::bit_cast<float>(pattern);
  const int length =
      std::isnan(value)
          ? std::snprintf(expected.data(), expected.size(), "%8s", "nan")
          : std::snprintf(expected.data(), expected.size(), "%8.6f", static_cast<double>(value));
  const qor4::ScoreText text = qor4::format_score(value);
  if (text.view() != std::string_view(expected.data(), static_cast<std::size_t>(length)) &&
      tally.mismatches.fetch_add(1) < 20) {
    const std::lock_guard<std::mutex> lock(tally.report);
    std::printf("0x%08x: expected \"%s\", got \"%.*s\"\n", static_cast<unsigned>(pattern),
                expected.data(), static_cast<int>(text.length), text.chars.data());
  }
}

// What is checked, as one index space cut into pieces for the threads: indices below `strided`
// are the patterns index * stride; the `ties` after them are the odd k < 2^24, each giving the
// tie k * 2^-7 and its neighbours.
struct Plan {
  std::uint64_t stride = 1;
  std::uint64_t strided = std::uint64_t{1} << 32;
  std::uint64_t ties = 0;
};

// k * 2^-7 with k odd is exactly half a millionth away from two neighbours (k * 10^6 / 2^7 is
// k * 15625 / 2), and no other float is: every tie is on this grid, which ends where a float's
// step grows past 2^-7 (k = 2^24).
void check_tie(Tally& tally, std::uint64_t index) {
  const std::uint32_t k = 2 * static_cast<std::uint32_t>(index) + 1;
  const auto tie = std::bit_cast<std::uint32_t>(static_cast<float>(k) * 0x1p-7F);
  for (std::uint32_t pattern = tie - 2; pattern != tie + 3; ++pattern) {
    check(tally, pattern);
    check(tally, pattern | 0x80000000U);
  }
}

void check_piece(Tally& tally, const Plan& plan, std::uint64_t first, std::uint64_t last) {
  std::uint64_t count = 0;
  for (std::uint64_t index = first; index < last; ++index) {
    if (index < plan.strided) {
      check(tally, static_cast<std::uint32_t>(index * plan.stride));
      ++count;
    } else {
      check_tie(tally, index - plan.strided);
      count += 10;
    }
  }
  tally.checked.fetch_add(count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  Plan plan;
  std::size_t arg = 1;
  if (arg < args.size() && std::strcmp(args[arg], "--sampled") == 0) {
    plan.stride = 997;
    plan.strided = ((std::uint64_t{1} << 32) + plan.stride - 1) / plan.stride;
    plan.ties = std::uint64_t{1} << 23;
    ++arg;
  }
  const unsigned threads = arg < args.size()
                               ? static_cast<unsigned>(std::strtoul(args[arg], nullptr, 10))
                               : std::thread::hardware_concurrency();
  if (threads == 0 || arg + 1 < args.size()) {
    static_cast<void>(std::fputs("usage: score_format_exhaustive [--sampled] [threads]\n", stderr));
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  // Many more pieces than threads, so that the slow ranges (huge values) spread out.
  const std::uint64_t total = plan.strided + plan.ties;
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
  Tally tally;
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&next, &tally, &plan, total] {
      for (std::uint64_t first = next.fetch_add(kPiece); first < total;
           first = next.fetch_add(kPiece)) {
        check_piece(tally, plan, first, std::min(first + kPiece, total));
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%llu patterns checked (%s), %llu differ from snprintf, %.1f s on %u threads\n",
              static_cast<unsigned long long>(tally.checked.load()),
              plan.ties == 0 ? "every pattern once" : "sampled; a few twice",
              static_cast<unsigned long long>(tally.mismatches.load()), seconds, threads);
  return tally.mismatches.load() == 0 ? 0 : 1;
}
