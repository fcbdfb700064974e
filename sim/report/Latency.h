#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zelk::sim {

struct LatencySummary {
  uint64_t samples = 0;
  double p50_ms = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
};

// Time from a request's acceptance to the client's receipt of its output, keyed by the
// output's buffer id. Thread-safe.
class LatencyRecorder {
 public:
  void Submitted(int32_t output_id, int64_t submitted_us);
  void Delivered(int32_t output_id, int64_t delivered_us);
  LatencySummary Summary() const;

 private:
  mutable std::mutex mutex_;            // guards both members
  std::map<int32_t, int64_t> pending_;  // guarded by mutex_
  std::vector<int64_t> samples_us_;     // guarded by mutex_
};

}  // namespace zelk::sim
