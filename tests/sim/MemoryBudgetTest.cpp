// Options that are each in range may together ask for more memory than a machine has: the
// run works out what it will hold and refuses, before it starts, what does not fit.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/Cli.h"
#include "sim/MemoryBudget.h"
#include "tests/sim/SimTestConfig.h"

namespace zelk::sim::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1024} * 1024;

// Runs far beyond any machine's memory, each option in its range.
struct AbsurdRun {
  const char* name;
  std::vector<const char*> args;
};

class AbsurdRunTest : public ::testing::TestWithParam<AbsurdRun> {};

TEST_P(AbsurdRunTest, IsRefusedWithStatusTwoAndTheFigure) {
  std::vector<const char*> args = GetParam().args;
  args.insert(args.begin(), "zelk-reprocess-sim");
  const ParsedCommandLine parsed = ParseCommandLineOf(args);
  EXPECT_EQ(parsed.status, kBadArguments);
  EXPECT_NE(parsed.err.find("the run would hold about "), std::string::npos) << parsed.err;
  EXPECT_NE(parsed.err.find(" TiB"), std::string::npos) << parsed.err;
  EXPECT_NE(parsed.err.find("half this machine's memory"), std::string::npos) << parsed.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, AbsurdRunTest,
    ::testing::Values(
        // 10000 frames of 96 MiB each at once.
        AbsurdRun{"LargeFramesInALongBurst",
                  {"--width", "8192", "--height", "8192", "--bursts", "1", "--burst-size", "10000",
                   "--fps", "0"}},
        // Small frames, but the account of 10^10 of them.
        AbsurdRun{
            "TenBillionSmallFrames",
            {"--bursts", "1000000", "--burst-size", "10000", "--width", "16", "--height", "16"}},
        // Continuous capture keeps several bursts in memory together.
        AbsurdRun{"ContinuousLargeFrames",
                  {"--continuous", "--width", "8192", "--height", "8192", "--burst-size", "2000"}}),
    [](const ::testing::TestParamInfo<AbsurdRun>& run) { return std::string(run.param.name); });

TEST(MemoryBudgetTest, TheDefaultRunFitsAndIsCountedFrameByFrame) {
  const ScenarioConfig config;  // 3 bursts of 4 frames at 640x480
  const MemoryEstimate estimate = EstimateMemory(config);
  EXPECT_EQ(estimate.frames_at_once, 4u);
  const uint64_t frame = uint64_t{640} * 480 * 3 / 2;
  EXPECT_GE(estimate.at_once_bytes, frame * 4 * 2);
  EXPECT_LT(estimate.at_once_bytes, frame * 4 * 2 + kMiB);
  EXPECT_GT(estimate.account_bytes, 0u);
  EXPECT_FALSE(CheckMemory(config, MemoryLimit()).has_value());
}

TEST(MemoryBudgetTest, ContinuousCaptureHoldsSeveralBurstsAtOnce) {
  ScenarioConfig config;
  const uint64_t one_at_a_time = EstimateMemory(config).at_once_bytes;
  config.continuous = true;
  config.bursts = 20;
  EXPECT_GT(EstimateMemory(config).frames_at_once, config.burst_size);
  EXPECT_GT(EstimateMemory(config).at_once_bytes, one_at_a_time);
}

TEST(MemoryBudgetTest, RefusesJustAboveTheLimitAndAcceptsAtIt) {
  ScenarioConfig config;
  const uint64_t total = EstimateMemory(config).Total();
  EXPECT_FALSE(CheckMemory(config, total).has_value());
  const std::optional<std::string> refused = CheckMemory(config, total - 1);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("4 frames of 640x480"), std::string::npos) << *refused;
}

TEST(MemoryBudgetTest, BytesReadAsPeopleReadThem) {
  EXPECT_EQ(ReadableBytes(512), "512 bytes");
  EXPECT_EQ(ReadableBytes(1536), "1.5 KiB");
  EXPECT_EQ(ReadableBytes(3 * kMiB * 1024), "3.0 GiB");
  EXPECT_EQ(ReadableBytes(UINT64_MAX), "16.0 EiB");
}

}  // namespace
}  // namespace zelk::sim::testing
