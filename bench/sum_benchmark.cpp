// The pixel sum of a full store (409,600 pixels) with the plain loop and with each kernel this
// CPU has, on a random and on a uniform image. After the usual report it prints each kernel's
// speed-up over the plain loop on the same image, from the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shared/gray_level.h"
#include "shared/image_store.h"
#include "shared/pixel_sum.h"

namespace {

using qor4::SumKernel;

std::vector<std::uint8_t> random_image() {
  std::vector<std::uint8_t> pixels(qor4::kImageStoreBytes);
  std::uint64_t state = 42;
  for (std::uint8_t& pixel : pixels) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    pixel = static_cast<std::uint8_t>(state >> 56);
  }
  return pixels;
}

const std::vector<std::uint8_t>& image(const std::string& kind) {
  static const std::vector<std::uint8_t> random = random_image();
  static const std::vector<std::uint8_t> uniform(qor4::kImageStoreBytes, 255);
  return kind == "random" ? random : uniform;
}

void plain(benchmark::State& state, const std::string& kind) {
  const auto& pixels = image(kind);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(qor4::pixel_sum_plain(pixels));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void kernel(benchmark::State& state, SumKernel which, const std::string& kind) {
  const auto& pixels = image(kind);
  if (qor4::pixel_sum_with(which, pixels) != qor4::pixel_sum_plain(pixels)) {
    state.SkipWithError("not the plain loop's sum");
    return;
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(qor4::pixel_sum_with(which, pixels));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// Keeps the median time of every benchmark it reports, for the speed-up table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The median of the repetitions, or the single run when there are none.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool only_run =
          run.run_type == Run::RT_Iteration && !medians_.contains(run.run_name.function_name);
      if (median || only_run) {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  [[nodiscard]] const std::map<std::string, double>& medians() const { return medians_; }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> kinds = {"random", "uniform"};
  const std::vector<SumKernel> kernels = {SumKernel::portable, SumKernel::sse2, SumKernel::avx2};
  for (const std::string& kind : kinds) {
    benchmark::RegisterBenchmark(("plain/" + kind).c_str(), plain, kind);
    for (const SumKernel which : kernels) {
      if (qor4::sum_kernel_available(which)) {
        benchmark::RegisterBenchmark((std::string(sum_kernel_name(which)) + "/" + kind).c_str(),
                                     kernel, which, kind);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSpeed-up over the plain loop (median times, this run):\n");
  std::printf("%-10s %10s %10s\n", "kernel", "random", "uniform");
  for (const SumKernel which : kernels) {
    if (!qor4::sum_kernel_available(which)) {
      continue;
    }
    std::printf("%-10s", sum_kernel_name(which));
    for (const std::string& kind : kinds) {
      const auto plain_time = reporter.medians().find("plain/" + kind);
      const auto kernel_time =
          reporter.medians().find(std::string(sum_kernel_name(which)) + "/" + kind);
      if (plain_time != reporter.medians().end() && kernel_time != reporter.medians().end()) {
        std::printf(" %9.1fx", plain_time->second / kernel_time->second);
      } else {
        std::printf(" %10s", "-");
      }
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
