#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

// A path in the temporary folder of this process's own: several builds' tests, and other
// checkouts' tests, run side by side on one machine.
inline std::string OwnTempPath(const std::string& name) {
  return ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

}  // namespace zelk::sim::testing
