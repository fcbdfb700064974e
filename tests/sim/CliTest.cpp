// The command line: what it accepts, and exit status 2 with a reason for what it does not.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/Cli.h"
#include "tests/sim/SimTestConfig.h"

namespace zelk::sim::testing {
namespace {

using Parsed = ParsedCommandLine;

// Feeds argument lists to the command-line parser and compares the config, exit status and text
// that come back, then drives a parsed fault schedule call by call. The command-line tests go
// through this helper, which puts a program name in front as argv[0], so their lists hold options
// alone. An accepted run leaves status empty; help sets it to 0 with its text in out, and a
// refusal sets kBadArguments with the reason in err.
Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zelk-reprocess-sim");
  return ParseCommandLineOf(args);
}

TEST(CliTest, DefaultsAreTheReferenceRun) {
  const Parsed parsed = Parse({});
  EXPECT_FALSE(parsed.status.has_value());
  EXPECT_EQ(parsed.config.bursts, 3u);
  EXPECT_EQ(parsed.config.burst_size, 4u);
  EXPECT_EQ(parsed.config.width, 640u);
  EXPECT_EQ(parsed.config.height, 480u);
  EXPECT_EQ(parsed.config.output_format, HAL_PIXEL_FORMAT_BLOB);
  EXPECT_EQ(parsed.config.output_folder, "out");
  EXPECT_EQ(parsed.config.trace_path, "out/timeline.json");
  EXPECT_FALSE(parsed.config.faults.Any());
}

TEST(CliTest, HelpExplainsAndExitsZero) {
  const Parsed parsed = Parse({"--help"});
  // An empty optional does not equal 0, so this also fails if help lets the run go on.
  EXPECT_EQ(parsed.status, 0);
  EXPECT_NE(parsed.out.find("Reference camera host"), std::string::npos);
  EXPECT_NE(parsed.out.find("--refuse-submit"), std::string::npos);
  EXPECT_NE(parsed.out.find("Exit status"), std::string::npos);
  EXPECT_NE(parsed.out.find("real-camera    all of the above"), std::string::npos);
}

// Every option that takes a value shows its default beside it.
TEST(CliTest, HelpShowsTheDefaults) {
  const std::string help = Parse({"--help"}).out;
  // The pieces are matched literally, spacing included, so a changed default, range or type label
  // needs its piece changed here too.
  for (const char* shown : {"--bursts UINT:UINT in [1 - 1000000]=3", "--seed TEXT:UINT64=1",
                            "--fps FLOAT:FLOAT 0 or in [0.1 - 10000]=30", "--camera-threads",
                            "in [1 - 64]=1", "--lose-output TEXT:FAULT=off", "--out TEXT=out",
                            "--stall-timeout-ms UINT:UINT in [1 - 600000]=2000"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
}

TEST(CliTest, ScenarioSetsItsMixAndOptionsBesideItWin) {
  // Only --bursts stands beside the scenario, so the camera, churn and fault values below must
  // come from real-camera itself, and the 5 bursts from the option, not from the default 3.
  const Parsed parsed = Parse({"--scenario", "real-camera", "--bursts", "5"});
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  EXPECT_EQ(parsed.config.scenario, "real-camera");
  EXPECT_TRUE(parsed.config.continuous);
  EXPECT_EQ(parsed.config.camera.threads, 3u);
  EXPECT_EQ(parsed.config.camera.queue_limit, 2u);
  EXPECT_EQ(parsed.config.client_churn_ms, 25u);
  EXPECT_DOUBLE_EQ(parsed.config.faults.duplicate_result.rate, 0.2);
  EXPECT_DOUBLE_EQ(parsed.config.faults.lose_output.rate, 0.03);
  EXPECT_EQ(parsed.config.bursts, 5u);
}

TEST(CliTest, ReadsOptionsAndFaults) {
  const Parsed parsed =
      Parse({"-b", "5", "-n", "2", "--output-format", "yuv", "--fps", "0", "--fail-delete", "1@1",
             "--lose-result", "25%", "-o", "pics", "--seed", "99"});
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  EXPECT_EQ(parsed.config.bursts, 5u);
  EXPECT_EQ(parsed.config.burst_size, 2u);
  EXPECT_EQ(parsed.config.output_format, HAL_PIXEL_FORMAT_YCbCr_420_888);
  EXPECT_EQ(parsed.config.frame_rate, 0.0);
  EXPECT_EQ(parsed.config.seed, 99u);
  // "1@1" reads as count@skip: one call is let through, then one is struck.
  EXPECT_EQ(parsed.config.faults.fail_delete.count, 1u);
  EXPECT_EQ(parsed.config.faults.fail_delete.skip, 1u);
  // A percentage is kept as a fraction, so 25% becomes 0.25.
  EXPECT_DOUBLE_EQ(parsed.config.faults.lose_result.rate, 0.25);
  // No trace path is given, so it follows the output folder: "-o pics" moves the timeline there
  // too.
  EXPECT_EQ(parsed.config.trace_path, "pics/timeline.json");
}

// "off" is what the help shows as each fault's default, so it must also be accepted when given.
TEST(CliTest, FaultCanBeTurnedOffExplicitly) {
  const Parsed parsed = Parse({"--refuse-submit", "off", "--fail-delete", "off"});
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  EXPECT_FALSE(parsed.config.faults.Any());
}

// Each parameter is one argument list without the program name. The pointers are to string
// literals, so they stay valid until the tests run.
class CliRejectsTest : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(CliRejectsTest, WithStatusTwoAndAReason) {
  const Parsed parsed = Parse(GetParam());
  EXPECT_EQ(parsed.status, kBadArguments);
  EXPECT_NE(parsed.err.find("zelk-reprocess-sim: "), std::string::npos);
  EXPECT_NE(parsed.err.find("--help"), std::string::npos);
}

// "-1" and "1x" catch a seed parser that wraps negative numbers or stops at the first non-digit,
// as strtoull does. The last three lists are refused for their combination with --reproducible;
// real-camera conflicts through what it sets, continuous capture and 3 camera threads.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, CliRejectsTest,
    ::testing::Values(
        std::vector<const char*>{"--bursts", "0"}, std::vector<const char*>{"--width", "641"},
        std::vector<const char*>{"--burst-size", "many"},
        std::vector<const char*>{"--output-format", "png"},
        std::vector<const char*>{"--refuse-submit", "often"},
        std::vector<const char*>{"--fail-return", "150%"}, std::vector<const char*>{"--seed", "-1"},
        std::vector<const char*>{"--seed", "1x"}, std::vector<const char*>{"--scenario", "no-such"},
        std::vector<const char*>{"--camera-threads", "0"},
        std::vector<const char*>{"--no-such-option"},
        std::vector<const char*>{"--reproducible", "--continuous"},
        std::vector<const char*>{"--reproducible", "--scenario", "real-camera"},
        std::vector<const char*>{"--reproducible", "--camera-threads", "2"}));

// The seed fixes what the host draws, not the threads' real timing; the help says which is
// which, and how to have both.
TEST(CliTest, HelpSaysWhatTheSeedFixesAndWhatNot) {
  const std::string help = Parse({"--help"}).out;
  for (const char* said : {"Seeds the frames", "which calls a fault", "not the threads' real",
                           "timing", "--reproducible", "One host thread and one camera thread"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said;
  }
  // The help must not promise that the seed fixes everything, since thread timing stays outside
  // it.
  EXPECT_EQ(help.find("Seed of every random choice"), std::string::npos);
  const Parsed parsed = Parse({"--reproducible", "--seed", "3"});
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  EXPECT_TRUE(parsed.config.reproducible);
}

TEST(FaultSpecTest, CountsStrikeTheirCallsAndRatesFollowTheSeed) {
  std::string error;
  const std::optional<FaultSpec> schedule = ParseFaultSpec("2@1", &error);
  ASSERT_TRUE(schedule.has_value()) << error;
  FaultPoint point(*schedule, 1);
  std::vector<bool> strikes;
  strikes.reserve(5);
  for (int call = 0; call < 5; ++call) strikes.push_back(point.Strikes());
  // Call 0 is skipped, calls 1 and 2 use up the count of 2, and later calls pass.
  EXPECT_EQ(strikes, (std::vector<bool>{false, true, true, false, false}));
  EXPECT_EQ(point.Struck(), 2u);

  // Count and skip are 0, so the rate of 0.5 alone decides, and equal seeds must give equal draws.
  FaultPoint a(FaultSpec{0, 0, 0.5}, 42);
  FaultPoint b(FaultSpec{0, 0, 0.5}, 42);
  uint32_t struck = 0;
  for (int call = 0; call < 200; ++call) {
    // Kept in a variable because Strikes() advances the point: a second call for the sum would put
    // a and b out of step.
    const bool strikes_a = a.Strikes();
    EXPECT_EQ(strikes_a, b.Strikes());
    struck += strikes_a;
  }
  // The bounds only rule out a rate that strikes never or on every call; the exact number is left
  // open.
  EXPECT_GT(struck, 0u);
  EXPECT_LT(struck, 200u);
}

}  // namespace
}  // namespace zelk::sim::testing
