#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/Scenario.h"

namespace zelk::sim {

// What a run will hold in memory, worked out from its options before it starts.
struct MemoryEstimate {
  uint64_t frames_at_once = 0;  // captured frames in memory together, with their outputs
  uint64_t at_once_bytes = 0;   // their pixels, outputs and results
  uint64_t account_bytes = 0;   // the account's record of every frame of the run, kept to its end
  uint64_t Total() const { return at_once_bytes + account_bytes; }
};

MemoryEstimate EstimateMemory(const ScenarioConfig& config);

// The most a run may hold: half of this machine's physical memory (and, in a 32-bit build,
// half of the address space).
uint64_t MemoryLimit();

// Why the run cannot start within `limit` bytes, with the figures; nothing if it fits.
std::optional<std::string> CheckMemory(const ScenarioConfig& config, uint64_t limit);

// "1.5 GiB", "640 KiB": a byte count as people read it.
std::string ReadableBytes(uint64_t bytes);

}  // namespace zelk::sim
