#pragma once

#include <chrono>
#include <cstdint>

namespace zelk::sim {

// Microseconds on the monotonic clock: the one time base of the trace and the latencies.
inline int64_t MonotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nanoseconds on the same clock, for the trace: nested calls stay apart.
inline int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zelk::sim
