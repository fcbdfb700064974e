#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sim/Scenario.h"

namespace zelk::sim::testing {

// A fault of the reference host named after the host rule it breaks, and what sets it.
struct RuleFault {
  const char* rule;
  std::function<void(ScenarioConfig&)> inject;
};

inline void PrintTo(const RuleFault& fault, std::ostream* os) { *os << fault.rule; }

// A schedule that strikes `count` times after letting `skip` calls through.
inline FaultSpec First(uint32_t count, uint32_t skip = 0) {
  FaultSpec schedule;
  schedule.count = count;
  schedule.skip = skip;
  return schedule;
}

// Every host-rule fault option that a run survives, as tests run them one by one.
inline auto HostRuleFaults() {
  return ::testing::Values(
      RuleFault{"concurrent-outputs",
                [](ScenarioConfig& c) { c.faults.concurrent_outputs = First(2); }},
      RuleFault{"client-change-during-delivery",
                [](ScenarioConfig& c) { c.faults.client_change_during_delivery = First(2); }},
      RuleFault{"blocking-host-call",
                [](ScenarioConfig& c) { c.faults.blocking_host_call = First(1, 1); }},
      RuleFault{"delete-with-inputs-fetched",
                [](ScenarioConfig& c) {
                  c.faults.delete_with_inputs_fetched = true;
                  // Frames big enough that the camera is surely still at the last burst.
                  c.width = 1280;
                  c.height = 960;
                  c.camera.threads = 1;
                }},
      RuleFault{"identity-still-held",
                [](ScenarioConfig& c) { c.faults.identity_still_held = First(1, 1); }},
      RuleFault{"result-after-pairing",
                [](ScenarioConfig& c) { c.faults.result_after_pairing = First(1, 2); }},
      RuleFault{"delete-or-create-during-delivery", [](ScenarioConfig& c) {
                  c.faults.delete_or_create_during_delivery = true;
                  c.camera.threads = 1;
                }});
}

// A test name for a fault: its rule's name without the dashes.
inline std::string RuleFaultTestName(const ::testing::TestParamInfo<RuleFault>& fault) {
  std::string name = fault.param.rule;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

}  // namespace zelk::sim::testing
