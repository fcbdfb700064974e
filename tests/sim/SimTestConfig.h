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

// The reference host's named scenarios, as tests run them one by one.
inline auto NamedScenarios() {
  return ::testing::Values("one-burst", "continuous", "continuous-held", "busy-camera",
                           "partial-results",
                           "lossy-camera", "client-churn", "real-camera");
}

// A test name for a scenario's parameter: its name without the dashes.
inline std::string ScenarioTestName(const ::testing::TestParamInfo<const char*>& named) {
  std::string name = named.param;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

}  // namespace zelk::sim::testing
