// The latency figures: from each request's acceptance to its output's receipt, by nearest rank.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/report/Latency.h"

namespace zelk::sim::testing {
namespace {

void ExpectSummary(const LatencySummary& summary, uint64_t samples, double p50_ms, double p99_ms,
                   double max_ms) {
  EXPECT_EQ(summary.samples, samples);
  EXPECT_DOUBLE_EQ(summary.p50_ms, p50_ms);
  EXPECT_DOUBLE_EQ(summary.p99_ms, p99_ms);
  EXPECT_DOUBLE_EQ(summary.max_ms, max_ms);
}

TEST(LatencyTest, NoSampleGivesZeroes) {
  LatencyRecorder latency;
  ExpectSummary(latency.Summary(), 0, 0.0, 0.0, 0.0);
  latency.Submitted(4, 1'000);
  ExpectSummary(latency.Summary(), 0, 0.0, 0.0, 0.0);  // submitted, never delivered
}

TEST(LatencyTest, OneSampleIsEveryFigure) {
  LatencyRecorder latency;
  latency.Submitted(4, 1'000);
  latency.Delivered(4, 3'500);
  ExpectSummary(latency.Summary(), 1, 2.5, 2.5, 2.5);
}

// Nearest rank: the p-th percentile of n sorted samples is the ceil(p * n / 100)-th.
TEST(LatencyTest, PercentilesByNearestRank) {
  struct Case {
    std::vector<int64_t> latencies_us;  // in the order they are delivered
    double p50_ms;
    double p99_ms;
    double max_ms;
  };
  std::vector<int64_t> hundred;  // 1 to 100 ms, delivered from the slowest
  for (int64_t ms = 100; ms >= 1; --ms) hundred.push_back(ms * 1'000);
  const std::vector<Case> cases = {
      {{2'000, 1'000}, 1.0, 2.0, 2.0},
      {{3'000, 1'000, 2'000}, 2.0, 3.0, 3.0},
      {{4'000, 1'000, 3'000, 2'000}, 2.0, 4.0, 4.0},
      {hundred, 50.0, 99.0, 100.0},
  };
  for (const Case& c : cases) {
    LatencyRecorder latency;
    const size_t count = c.latencies_us.size();
    for (size_t i = 0; i < count; ++i) latency.Submitted(static_cast<int32_t>(i), 10'000);
    for (size_t i = 0; i < count; ++i) {
      latency.Delivered(static_cast<int32_t>(i), 10'000 + c.latencies_us[i]);
    }
    SCOPED_TRACE(c.latencies_us.size());
    ExpectSummary(latency.Summary(), c.latencies_us.size(), c.p50_ms, c.p99_ms, c.max_ms);
  }
}

// An output counts once, from its latest submission; one the recorder never saw submitted (a
// duplicate delivered again, an unknown id) adds nothing.
TEST(LatencyTest, EachSubmissionGivesAtMostOneSample) {
  LatencyRecorder latency;
  latency.Delivered(9, 5'000);  // never submitted
  latency.Submitted(1, 1'000);
  latency.Submitted(1, 2'000);  // the buffer submitted again: this is its request now
  latency.Delivered(1, 2'250);
  latency.Delivered(1, 9'000);  // delivered twice
  ExpectSummary(latency.Summary(), 1, 0.25, 0.25, 0.25);
  latency.Submitted(1, 10'000);  // the same buffer in a later request
  latency.Delivered(1, 10'750);
  ExpectSummary(latency.Summary(), 2, 0.25, 0.75, 0.75);
}

// The host's threads submit and deliver at once while the figures are read (TSan sees a lost
// lock).
TEST(LatencyTest, ThreadsRecordAtOnce) {
  LatencyRecorder latency;
  constexpr int kPerThread = 500;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(2);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&latency, &finished, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int32_t id = t * kPerThread + i;
        latency.Submitted(id, i);
        latency.Delivered(id, i + 1'000);
      }
      ++finished;
    });
  }
  // Read while the threads record: until half their samples are in, or they are done.
  while (latency.Summary().samples < uint64_t{kPerThread} && finished < 2) {
  }
  for (std::thread& thread : threads) thread.join();
  ExpectSummary(latency.Summary(), 2 * uint64_t{kPerThread}, 1.0, 1.0, 1.0);
}

}  // namespace
}  // namespace zelk::sim::testing
