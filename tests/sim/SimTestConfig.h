#pragma once

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Cli.h"
#include "sim/Scenario.h"

namespace zelk::sim::testing {

// A small, quick scenario: 3 bursts of 4 tiny frames as fast as the host can go. A fault-free
// run never waits for the stall timeout, so it is long; a fault sets its own short one.
inline ScenarioConfig SmallScenario() {
  ScenarioConfig config;
  config.bursts = 3;
  config.burst_size = 4;
  config.width = 64;
  config.height = 48;
  config.frame_rate = 0.0;
  config.stall_timeout_ms = 20'000;
  config.seed = 7;
  return config;
}

// What the reference host's command line makes of `args`, the program's name first.
struct ParsedCommandLine {
  std::optional<int> status;  // set when the program would exit at once
  ScenarioConfig config;
  std::string out;
  std::string err;
};

inline ParsedCommandLine ParseCommandLineOf(const std::vector<const char*>& args) {
  ParsedCommandLine parsed;
  std::ostringstream out;
  std::ostringstream err;
  parsed.status =
      ParseCommandLine(static_cast<int>(args.size()), args.data(), &parsed.config, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// 6 bursts of tiny frames as fast as the host can go, with a stall timeout of a quarter second
// and the seed `seed`, the pictures not written: the runs that see when the host hands the
// next burst over.
inline std::vector<const char*> HandOverArgs(const char* seed) {
  return {"zelk-reprocess-sim",
          "--width",
          "64",
          "--height",
          "48",
          "--fps",
          "0",
          "--bursts",
          "6",
          "--out",
          "",
          "--quiet",
          "--stall-timeout-ms",
          "250",
          "--seed",
          seed};
}

// A continuous run of 6 bursts as fast as the host can go that recovers from the bursts a
// camera losing outputs shifts, the pictures not written, with `failure` added: how the
// camera fails the recovery.
inline std::vector<const char*> RecoveringRunArgs(std::vector<const char*> failure) {
  std::vector<const char*> args = {"zelk-reprocess-sim",
                                   "--continuous",
                                   "--recover-shifts",
                                   "--lose-output",
                                   "10%",
                                   "--camera-queue",
                                   "4",
                                   "--bursts",
                                   "6",
                                   "--fps",
                                   "0",
                                   "--out",
                                   "",
                                   "--quiet"};
  args.insert(args.end(), failure.begin(), failure.end());
  return args;
}

// A continuous run that recovers from shifted bursts while its camera fails the first two
// stream deletions: the first recovery's Delete fails twice, at the input stream.
inline std::vector<const char*> FailingRecoveryDeleteArgs(const char* seed) {
  return RecoveringRunArgs({"--fail-delete", "2", "--seed", seed});
}

// The run the reference host's command line `args` asks for, and the configuration it was
// parsed to. A command line that does not parse fails the test, and nothing is run.
struct CommandLineRun {
  ScenarioConfig config;
  ScenarioReport report;
};

inline CommandLineRun RunCommandLine(const std::vector<const char*>& args) {
  CommandLineRun run;
  const ParsedCommandLine parsed = ParseCommandLineOf(args);
  if (parsed.status.has_value()) {
    ADD_FAILURE() << "the command line does not parse: " << parsed.err;
    return run;
  }
  run.config = parsed.config;
  std::ostringstream log;
  run.report = RunScenario(run.config, log);
  return run;
}

// Whether the run's first recovery found its Delete failing twice and went on with the module.
inline bool WentOnAfterAFailedRecoveryDelete(const ScenarioReport& report) {
  return std::any_of(report.events.begin(), report.events.end(), [](const std::string& event) {
    return event.find("Delete failed twice; the run goes on with the module still configured") !=
           std::string::npos;
  });
}

// The failing-recovery scenario of `args`, run until a module burst shifts, so that the
// recovery's Delete is the one that fails. Whether a burst shifts depends on the camera
// threads' timing as well as on the seed, and on a loaded machine a run may end without one
// (its teardown's Delete then fails twice); every run must break nothing all the same. Returns
// the run that recovered, or the last of `attempts`.
inline ScenarioReport RunUntilARecoveryDeleteFails(const ScenarioConfig& config, int attempts) {
  ScenarioReport report;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::ostringstream log;
    report = RunScenario(config, log);
    EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
    EXPECT_EQ(report.ExitStatus(), 0);
    if (WentOnAfterAFailedRecoveryDelete(report)) break;
  }
  return report;
}

// The Deletes and Creates of a run whose first recovery found its Delete failing twice: those
// two, then one Delete and one Create for each later recovery (how many bursts shift is the
// camera threads' timing), then the teardown's Delete; one Create before them all.
inline void ExpectAFailedRecoveryDeleteThenGoodOnes(const ScenarioReport& report) {
  ASSERT_GE(report.delete_statuses.size(), 3u);
  EXPECT_EQ(report.delete_statuses[0], -22);
  EXPECT_EQ(report.delete_statuses[1], -22);
  for (size_t i = 2; i < report.delete_statuses.size(); ++i) {
    EXPECT_EQ(report.delete_statuses[i], 0) << "Delete " << i;
  }
  EXPECT_EQ(report.create_statuses.size(), report.delete_statuses.size() - 2)
      << "no Create beside the configured module";
}

// The reference host's named scenarios, as tests run them one by one.
inline auto NamedScenarios() {
  return ::testing::Values("one-burst", "continuous", "continuous-held", "busy-camera",
                           "partial-results", "lossy-camera", "client-churn", "real-camera");
}

// A test name for a scenario's parameter: its name without the dashes.
inline std::string ScenarioTestName(const ::testing::TestParamInfo<const char*>& named) {
  std::string name = named.param;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

}  // namespace zelk::sim::testing
