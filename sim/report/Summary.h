#pragma once

#include <iosfwd>

#include "sim/Scenario.h"

namespace zelk::sim {

// The table printed at the end of a run: frames, buffers per stream, the module's log lines by
// message, latency, what happened on the way, and the verdict on the contract.
void PrintSummary(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out);

// "YUV_420_888", "BLOB", or the number in hex.
std::string FormatName(int32_t format);

}  // namespace zelk::sim
