// Crowds of runs at once: lines appended to one log never interleave or go missing, and
// enrolments racing on one template path leave exactly one run's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/template_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/tiff_builder.h"

namespace qor4 {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::read_text;
using test::run_program;
using Bytes = std::vector<std::uint8_t>;

constexpr int kParallelRuns = 32;

// Calls `run(i)` for every i below `count`, `kParallelRuns` at a time.
template <typename Run>
void in_parallel(int count, const Run& run) {
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kParallelRuns; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        run(i);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

Bytes template_bytes(float value) {
  const TemplateBytes bytes = encode_template(value);
  return {bytes.begin(), bytes.end()};
}

TEST(Crowd, AThousandRunsAppendAThousandWholeLinesToOneLog) {
  test::TempDir dir;
  const std::string config = dir.file("qor4.conf");
  const std::string log = dir.file("results.log");
  test::write_text(config, "");
  // Long names make each line several hundred bytes, so a torn or interleaved line would show.
  const std::string name(200, 'n');
  const std::string image = dir.file(name + ".tif");
  test::write_bytes(image, test::uniform_tiff(64, 64, 151));
  const std::string shared_template = dir.file(name + ".template");
  test::write_bytes(shared_template, template_bytes(100.0F));

  constexpr int kRuns = 1'000;
  std::vector<int> exit_codes(kRuns, -1);
  std::vector<std::string> expected(kRuns);
  in_parallel(kRuns, [&](int i) {
    // Even runs enrol into their own template, odd runs match the shared one; every run's
    // line differs from every other's by the template path.
    const bool enrolment = i % 2 == 0;
    const std::string template_path = enrolment ? dir.file(name + "." + std::to_string(i))
                                                : shared_template + "?" + std::to_string(i);
    if (!enrolment) {
      fs::copy_file(shared_template, template_path);
    }
    expected[static_cast<std::size_t>(i)] =
        image + " " + template_path + (enrolment ? " OK" : " OK 0.800000");
    exit_codes[static_cast<std::size_t>(i)] =
        run_program(enrolment ? test::enroll_program() : test::match_program(),
                    {image, template_path, config, log})
            .exit_code;
  });

  EXPECT_EQ(std::count(exit_codes.begin(), exit_codes.end(), 0), kRuns);
  const std::string text = read_text(log);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.insert(line);
  }
  std::printf("lines in the shared log: %zu\n", lines.size());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(lines, std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST(Crowd, EnrolmentsRacingOnOneTemplateLeaveExactlyOneRunsRecord) {
  test::TempDir dir;
  const std::string config = dir.file("qor4.conf");
  test::write_text(config, "");
  const std::string shared_template = dir.file("template");
  // 20 images of different means (1 to 20: none a multiple of 21), so each run writes its own
  // record.
  std::set<Bytes> records;
  std::vector<std::string> images;
  for (int value = 1; value <= 20; ++value) {
    images.push_back(dir.file("image" + std::to_string(value) + ".tif"));
    test::write_bytes(images.back(),
                      test::uniform_tiff(200, 200, static_cast<std::uint8_t>(value)));
    records.insert(template_bytes(static_cast<float>(value)));
  }
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> successes{0};
    in_parallel(kParallelRuns, [&](int i) {
      const std::string& image = images[static_cast<std::size_t>(i + round) % images.size()];
      if (run_program(test::enroll_program(),
                      {image, shared_template, config, dir.file("log" + std::to_string(round))})
              .exit_code == 0) {
        ++successes;
      }
    });
    EXPECT_EQ(successes.load(), kParallelRuns);
    const Bytes left = read_bytes(shared_template);
    EXPECT_EQ(left.size(), 4U);
    EXPECT_EQ(records.count(left), 1U) << ::testing::PrintToString(left);
  }
}

}  // namespace
}  // namespace qor4
