// The score's "%8.6f" text: snprintf of the float widened to double, as the log lines were
// formatted before, against format_score, on typical scores (0 to 1) and on finite floats of
// every magnitude, after checking that both give the same bytes on them. After the usual report
// it prints format_score's speed-up from the medians of the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "shared/result_log.h"

namespace {

// The formatter format_score replaced.
qor4::ScoreText printf_score(float score) {
  qor4::ScoreText text;
  const double value =
      std::isnan(score) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(score);
  const int length = std::snprintf(text.chars.data(), text.chars.size(), "%8.6f", value);
  text.length = length > 0 ? static_cast<std::size_t>(length) : 0;
  return text;
}

// 4096 scores of one kind, the same in every run.
std::vector<float> scores(const std::string& kind) {
  std::vector<float> values;
  std::uint64_t state = 42;
  while (values.size() < 4096) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto bits = static_cast<std::uint32_t>(state >> 32);
    if (kind == "typical") {
      // 1 - |image mean - template| / 255 with means in [0, 255).
      const auto image = static_cast<float>(bits >> 8) * 0x1p-24F * 255.0F;
      const auto stored = static_cast<float>(bits & 0xFFU) + 0.5F;
      values.push_back(1.0F - std::fabs(image - stored) / 255.0F);
    } else if (std::isfinite(std::bit_cast<float>(bits))) {
      values.push_back(std::bit_cast<float>(bits));
    }
  }
  return values;
}

template <qor4::ScoreText (*format)(float)>
void formatting(benchmark::State& state, const std::string& kind) {
  const std::vector<float> values = scores(kind);
  for (const float value : values) {
    if (format(value).view() != printf_score(value).view()) {
      state.SkipWithError("not snprintf's text");
      return;
    }
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    for (const float value : values) {
      benchmark::DoNotOptimize(format(value));
    }
  }
  // Reported per score.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

// Keeps the median time of every benchmark it reports, for the speed-up line.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      any_error_ = any_error_ || run.error_occurred;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool only_run =
          run.run_type == Run::RT_Iteration && !medians_.contains(run.run_name.function_name);
      if (median || only_run) {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  [[nodiscard]] const std::map<std::string, double>& medians() const { return medians_; }
  [[nodiscard]] bool any_error() const { return any_error_; }

 private:
  bool any_error_ = false;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::array<std::string, 2> kinds = {"typical", "every_magnitude"};
  for (const std::string& kind : kinds) {
    benchmark::RegisterBenchmark(("snprintf/" + kind).c_str(), formatting<printf_score>, kind);
    benchmark::RegisterBenchmark(("format_score/" + kind).c_str(), formatting<qor4::format_score>,
                                 kind);
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nformat_score's speed-up over snprintf (median times, this run):\n");
  for (const std::string& kind : kinds) {
    const auto old_time = reporter.medians().find("snprintf/" + kind);
    const auto new_time = reporter.medians().find("format_score/" + kind);
    if (old_time != reporter.medians().end() && new_time != reporter.medians().end()) {
      std::printf("%-16s %6.1fx\n", kind.c_str(), old_time->second / new_time->second);
    }
  }
  benchmark::Shutdown();
  // A formatter that gave other bytes than snprintf fails the run (CI runs it briefly).
  return reporter.any_error() ? 1 : 0;
}
