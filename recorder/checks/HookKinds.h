#pragma once

#include <cstdint>

namespace zelk::recorder::checks {

// The module's locks, as a set: the ones a host call is made under, or the ones an entry
// point is about to take.
enum LockSet : uint32_t {
  kNoLock = 0,
  kConfigLock = 1u << 0,
  kBufferLock = 1u << 1,
  kBothLocks = kConfigLock | kBufferLock,
};

// When the module lets go of frames without a return.
enum class DropPoint { kBurstEnd, kDelete };

}  // namespace zelk::recorder::checks
