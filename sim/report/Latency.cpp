/*
 * Measures how long each output takes from submission to delivery by matching the two times on its
 * buffer id, then sums up the finished pairs.
 */
#include "sim/report/Latency.h"

#include <algorithm>
#include <cmath>

namespace zelk::sim {

namespace {

// Nearest-rank percentile of sorted samples, for 0 < percent <= 100: the rank is between 1
// and the number of samples.
double PercentileMs(const std::vector<int64_t>& sorted, double percent) {
  // With 5 samples, 50 percent gives ceil(2.5) = 3, so the third smallest is taken, at index 2.
  const double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
  return static_cast<double>(sorted[static_cast<size_t>(rank) - 1]) / 1000.0;
}

}  // namespace

void LatencyRecorder::Submitted(int32_t output_id, int64_t submitted_us) {
  std::lock_guard<std::mutex> lock(mutex_);  // pending_
  pending_[output_id] = submitted_us;
}

void LatencyRecorder::Delivered(int32_t output_id, int64_t delivered_us) {
  std::lock_guard<std::mutex> lock(mutex_);  // pending_, samples_us_
  const auto found = pending_.find(output_id);
  // The entry goes with the first delivery, so a second one of the same output adds no sample.
  if (found == pending_.end()) return;
  samples_us_.push_back(delivered_us - found->second);
  pending_.erase(found);
}

LatencySummary LatencyRecorder::Summary() const {
  std::vector<int64_t> sorted;
  {
    std::lock_guard<std::mutex> lock(mutex_);  // samples_us_
    sorted = samples_us_;
  }
  LatencySummary summary;
  summary.samples = sorted.size();
  // With no samples the rank would be 0 and its index would wrap round.
  if (sorted.empty()) return summary;
  std::sort(sorted.begin(), sorted.end());
  summary.p50_ms = PercentileMs(sorted, 50.0);
  summary.p99_ms = PercentileMs(sorted, 99.0);
  summary.max_ms = static_cast<double>(sorted.back()) / 1000.0;
  return summary;
}

}  // namespace zelk::sim
