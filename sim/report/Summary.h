#pragma once

#include <iosfwd>

#include "sim/Scenario.h"

namespace zelk::sim {

// The table printed at the end of a run: the header, then the account.
void PrintSummary(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out);
// What the run is: its size, formats, seed, camera and faults. The program prints it first.
void PrintHeader(const ScenarioConfig& config, std::ostream& out);
// The account of a run: frames, buffers per stream, the module's log lines by message,
// latency, what happened on the way, and the verdict on the contract.
void PrintAccount(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out);

// "YUV_420_888", "BLOB", or the number in hex.
std::string FormatName(int32_t format);

}  // namespace zelk::sim
