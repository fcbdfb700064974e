// The checking build's own share of each add: its account of what the module holds, with
// `waiting` buffer halves unpaired, in capture order. The module's pairing is not in it, so the
// figure is the checks' alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "recorder/checks/HeldIndex.h"

namespace zelk::bench {
namespace {

using recorder::checks::HeldIndex;
using recorder::checks::Record;

constexpr int32_t kFrames = 64;
constexpr int32_t kWaitingIdBase = 1'000'000;
constexpr int64_t kWaitingTimestampBase = -1'000'000;

void CheckingIndexAdd(benchmark::State& state) {
  const auto waiting = static_cast<int32_t>(state.range(0));
  HeldIndex index;
  for (int32_t i = 0; i < waiting; ++i) {
    index.BufferArrives(Record{kWaitingIdBase + i, 0, kWaitingTimestampBase - i});
  }
  int64_t next_ts = 1;
  double adds = 0;
  for (auto _ : state) {
    const int64_t first = next_ts;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < kFrames; ++k, ++next_ts) {
      benchmark::DoNotOptimize(index.BufferArrives(Record{100 + k, 0, next_ts}));
      benchmark::DoNotOptimize(index.ResultArrives(next_ts));
    }
    const auto end = std::chrono::steady_clock::now();
    // The module submits each frame and its input goes back.
    for (int64_t ts = first; ts < next_ts; ++ts) {
      index.Submitted(ts);
      index.InputReturned(Record{static_cast<int32_t>(100 + ts - first), 0, ts});
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    adds += 2.0 * kFrames;
  }
  state.counters["add_ns"] =
      benchmark::Counter(adds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["pending"] = waiting;
}

const bool kRegistered = [] {
  for (int64_t waiting : {1, 16, 256, 4096}) {
    benchmark::RegisterBenchmark(("CheckingIndexAdd/pending:" + std::to_string(waiting)).c_str(),
                                 CheckingIndexAdd)
        ->Arg(waiting)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
}  // namespace zelk::bench
