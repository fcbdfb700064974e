// Per-frame cost of the module against the floor set by the one copy it cannot avoid: the
// capture result handed to AddResult lives only for the call, so each frame costs at least one
// deep copy of it. Every family times the module and the floor in the same iterations and
// reports their ratio, so machine load moves both.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <camera/CameraMetadata.h>
#include <camera/CameraMetadataStats.h>
#include <system/camera_metadata.h>
#include <system/graphics.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "bench/AllocationCounter.h"
#include "bench/BenchData.h"
#include "bench/BenchHost.h"
#include "bench/CheckingBuild.h"
#include "recorder/camera_hal/CameraHal.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Frames per timed segment: short bursts are repeated until a segment holds this many, so
// the clock's own cost stays small against what it measures.
constexpr uint32_t kFramesPerSegment = 64;
// Halves whose other half never comes, waiting in pending_bursts_: their identities and
// timestamps are never a frame's (frames: identities from 100, timestamps from 1'000'000; the
// output: identity 1). Those handed over before a burst are older than its frames, those after
// its buffers newer, and each set comes in capture order.
constexpr int32_t kWaitingIdentityBase = 1'000'000;
constexpr int64_t kOlderWaitingTimestampBase = -1'000'000'000;
constexpr int64_t kNewerWaitingTimestampBase = 1'000'000'000'000;
// Timestamps of the unmatched halves that wait in pending_bursts_: never a frame's.
constexpr int64_t kUnmatchedTimestampBase = -1'000'000;
// Identities of the waiting halves of CheckingAddCost, apart from every frame's.
constexpr int32_t kWaitingIdBase = 1'000'000;

double NanosBetween(Clock::time_point from, Clock::time_point to) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

recorder::ReprocParam Param(int32_t format) {
  recorder::ReprocParam param{};
  param.width = 4000;
  param.height = 3000;
  param.format = format;
  return param;
}

// Where the halves that wait stand against a burst's frames.
enum class AddOrder {
  kCapture,        // waiting from before the burst; each frame's result follows its buffer
  kOldestMatches,  // handed over after the burst's buffers, before their results
  kMiddleMatches,  // half of them before the burst, half after its buffers
};

// Lines of the checking build's log at warning priority or above; the benchmarks run on one
// thread.
uint64_t g_breach_lines = 0;
constexpr char kChecksTag[] = "zelk-checks";

void CountBreachLine(const __android_logger_data* data, const char* /*message*/) {
  if (data->tag != nullptr && std::strcmp(data->tag, kChecksTag) == 0 &&
      data->priority >= ANDROID_LOG_WARN) {
    ++g_breach_lines;
  }
}

// A configured module over the no-op host, with one burst of frames prepared. Bursts reuse
// the same timestamps: the end of each burst empties every list.
class Rig {
 public:
  Rig(const ResultShape& shape, uint32_t burst_size, ModuleFactory make_module = MakeNormalModule)
      : hal_(make_module(&host_)), burst_size_(burst_size) {
    hal_->SetCallbacks(client_);
    android::CameraMetadata static_meta;
    const int32_t formats_map[] = {HAL_PIXEL_FORMAT_YCbCr_420_888, 1, HAL_PIXEL_FORMAT_BLOB};
    static_meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, formats_map, 3);
    created_ = hal_->Create(5, Param(HAL_PIXEL_FORMAT_YCbCr_420_888), Param(HAL_PIXEL_FORMAT_BLOB),
                            0, burst_size, &static_meta, nullptr) >= 0;
    for (uint32_t i = 0; i < burst_size; ++i) {
      const int64_t timestamp = 1'000'000 + 33'333 * static_cast<int64_t>(i);
      results_.push_back(MakeResult(shape, timestamp));
      buffers_.push_back(MakeBuffer(static_cast<int32_t>(100 + i), timestamp));
    }
    held_.resize(burst_size);
    output_ = MakeBuffer(1, 0);
    output_.stream_id = 2;
  }

  ~Rig() { hal_->Delete(); }

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool Created() const { return created_; }
  uint32_t BurstSize() const { return burst_size_; }
  const android::CameraMetadata& Result(size_t i) const { return results_[i]; }
  BenchHost& Host() { return host_; }
  const BenchClient& Client() const { return *client_; }

  // The host's half: every frame's buffer and then its result. The last add starts the burst.
  void AddFrames() {
    zelk::StreamBuffer unused{};
    for (uint32_t i = 0; i < burst_size_; ++i) {
      hal_->Process(buffers_[i], unused);
      hal_->AddResult(&results_[i]);
    }
  }

  // The camera's half: fetch, give back and deliver each request's output. Each delivery
  // submits the next frame; the last ends the burst.
  void ServeRequests(bool timed) {
    for (uint32_t i = 0; i < burst_size_; ++i) {
      zelk::StreamBuffer input{};
      host_.FetchInput(input);
      host_.GiveBackInput(input);
      if (timed) {
        host_.DeliverOutputTimed(output_);
      } else {
        host_.DeliverOutput(output_);
      }
    }
  }

  void RunBurst() {
    AddFrames();
    ServeRequests(false);
  }

  // The host's half with `count` unmatched halves waiting, timed: the nanoseconds spent in the
  // burst's own adds. In capture order the halves wait from before the burst and each frame's
  // result follows its buffer. Otherwise all or half of them are handed over between the
  // burst's buffers and its results, so each result's frame is older than those.
  double TimedAddsWithWaiting(size_t count, AddOrder order) {
    zelk::StreamBuffer unused{};
    if (order == AddOrder::kCapture) {
      AddWaitingHalves(count, kOlderWaitingTimestampBase);
      const Clock::time_point start = Clock::now();
      AddFrames();
      return NanosBetween(start, Clock::now());
    }
    const size_t older = order == AddOrder::kMiddleMatches ? count / 2 : 0;
    AddWaitingHalves(older, kOlderWaitingTimestampBase);
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < burst_size_; ++i) hal_->Process(buffers_[i], unused);
    const Clock::time_point buffers_end = Clock::now();
    AddWaitingHalves(count - older, kNewerWaitingTimestampBase, older);
    const Clock::time_point results_start = Clock::now();
    for (uint32_t i = 0; i < burst_size_; ++i) hal_->AddResult(&results_[i]);
    return NanosBetween(start, buffers_end) + NanosBetween(results_start, Clock::now());
  }

  // Deletes the module with the log on and counts the checking build's lines at warning
  // priority or above: its report at Delete comes at that priority only when it counted a
  // breach. The normal build writes none.
  uint64_t DeleteCountingBreachLines() {
    g_breach_lines = 0;
    __android_log_set_logger(CountBreachLine);
    __android_log_set_minimum_priority(ANDROID_LOG_WARN);
    hal_->Delete();
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    __android_log_set_logger(__android_log_stderr_logger);
    return g_breach_lines;
  }

  // Buffer halves whose results never come, with identities and timestamps of their own; the
  // identities from kWaitingIdentityBase + `first`.
  void AddWaitingHalves(size_t count, int64_t timestamp_base, size_t first = 0) {
    zelk::StreamBuffer unused{};
    for (size_t i = 0; i < count; ++i) {
      zelk::StreamBuffer buffer = MakeBuffer(kWaitingIdentityBase + static_cast<int32_t>(first + i),
                                             timestamp_base + static_cast<int64_t>(i));
      hal_->Process(buffer, unused);
    }
  }

  // Buffer halves whose results never come, with identities no frame of the rig uses.
  void AddWaitingBuffers(size_t count) {
    zelk::StreamBuffer unused{};
    for (size_t i = 0; i < count; ++i) {
      zelk::StreamBuffer buffer = MakeBuffer(kWaitingIdBase + static_cast<int32_t>(i),
                                             kUnmatchedTimestampBase - static_cast<int64_t>(i));
      hal_->Process(buffer, unused);
    }
  }

  // The floor for one burst: one deep copy of each frame's result, freed again as the module
  // frees its copy once the frame is replaced.
  void CopyResults() const {
    for (const android::CameraMetadata& result : results_) {
      android::CameraMetadata copy(result);
      benchmark::DoNotOptimize(&copy);
      benchmark::ClobberMemory();
    }
  }

  // The same copies, each kept until the burst's last one is made, as the module keeps a
  // burst's results until Start consumes them. Not the floor: it shows how much of the
  // cycle's cost is the live set of a burst rather than the module's own work.
  void CopyResultsHeld() {
    for (size_t i = 0; i < results_.size(); ++i) held_[i] = results_[i];
    benchmark::ClobberMemory();
    for (android::CameraMetadata& copy : held_) copy.clear();
  }

 private:
  BenchHost host_;
  android::sp<BenchClient> client_ = new BenchClient();
  android::sp<recorder::CameraHal> hal_;
  uint32_t burst_size_;
  bool created_ = false;
  std::vector<android::CameraMetadata> results_;
  std::vector<android::CameraMetadata> held_;
  std::vector<zelk::StreamBuffer> buffers_;
  zelk::StreamBuffer output_{};
};

uint32_t BurstsPerSegment(uint32_t burst_size) {
  return std::max<uint32_t>(1, kFramesPerSegment / burst_size);
}

void ReportShape(benchmark::State& state, const Rig& rig) {
  state.counters["bytes"] = static_cast<double>(UsedBytes(rig.Result(0)));
  state.counters["entries"] = static_cast<double>(rig.Result(0).entryCount());
}

// Running totals of the cycle and the floor over a benchmark's iterations.
struct Totals {
  double frames = 0;
  double cycle_ns = 0;
  double floor_ns = 0;
  double held_copies_ns = 0;
  double copies = 0;
  double allocations = 0;
  double floor_allocations = 0;

  void Report(benchmark::State& state) const {
    state.counters["cycle_ns"] = cycle_ns / frames;
    state.counters["floor_ns"] = floor_ns / frames;
    state.counters["ratio"] = cycle_ns / floor_ns;
    state.counters["held_copies_ns"] = held_copies_ns / frames;
    state.counters["ratio_to_held"] = cycle_ns / held_copies_ns;
    state.counters["copies/frame"] = copies / frames;
    state.counters["allocs/frame"] = allocations / frames;
    state.counters["floor_allocs"] = floor_allocations / frames;
  }
};

bool CheckRig(benchmark::State& state, const Rig& rig) {
  if (!rig.Created()) state.SkipWithError("Create failed");
  return rig.Created();
}

// The whole per-frame cycle against one deep copy per frame, timed in alternation.
void FrameCycle(benchmark::State& state, ResultShape shape, uint32_t burst_size) {
  Rig rig(shape, burst_size);
  if (!CheckRig(state, rig)) return;
  const uint32_t bursts = BurstsPerSegment(burst_size);
  rig.RunBurst();  // warms the allocator and the caches
  Totals totals;
  for (auto _ : state) {
    const uint64_t copies_before = android::CameraMetadataDeepCopyCount();
    const uint64_t allocations_before = ThreadAllocationCount();
    const Clock::time_point start = Clock::now();
    for (uint32_t b = 0; b < bursts; ++b) rig.RunBurst();
    const Clock::time_point cycle_end = Clock::now();
    const uint64_t allocations_mid = ThreadAllocationCount();
    totals.copies += static_cast<double>(android::CameraMetadataDeepCopyCount() - copies_before);
    for (uint32_t b = 0; b < bursts; ++b) rig.CopyResults();
    const Clock::time_point floor_end = Clock::now();
    totals.floor_allocations += static_cast<double>(ThreadAllocationCount() - allocations_mid);
    for (uint32_t b = 0; b < bursts; ++b) rig.CopyResultsHeld();
    totals.held_copies_ns += NanosBetween(floor_end, Clock::now());
    totals.allocations += static_cast<double>(allocations_mid - allocations_before);
    totals.cycle_ns += NanosBetween(start, cycle_end);
    totals.floor_ns += NanosBetween(cycle_end, floor_end);
    totals.frames += bursts * burst_size;
    state.SetIterationTime(NanosBetween(start, cycle_end) * 1e-9);
  }
  const double expected = totals.frames + static_cast<double>(burst_size);
  if (static_cast<double>(rig.Client().Outputs()) != expected ||
      static_cast<double>(rig.Host().Submissions()) != expected) {
    state.SkipWithError("the module did not serve every frame");
  }
  totals.Report(state);
  ReportShape(state, rig);
  state.SetItemsProcessed(static_cast<int64_t>(totals.frames));
}

#if defined(ZELK_CHECKING_LIBRARY)
// The checking build's per-frame cycle against the normal module's, timed in alternation in
// the same iterations: "ratio" is checked over normal.
void CheckingCost(benchmark::State& state, ResultShape shape, uint32_t burst_size) {
  const ModuleFactory make_checking = CheckingModuleFactory();
  if (make_checking == nullptr) {
    state.SkipWithError("the checking build cannot be loaded");
    return;
  }
  Rig normal(shape, burst_size);
  Rig checking(shape, burst_size, make_checking);
  if (!CheckRig(state, normal) || !CheckRig(state, checking)) return;
  const uint32_t bursts = BurstsPerSegment(burst_size);
  normal.RunBurst();
  checking.RunBurst();
  double frames = 0;
  double normal_ns = 0;
  double checked_ns = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (uint32_t b = 0; b < bursts; ++b) normal.RunBurst();
    const Clock::time_point normal_end = Clock::now();
    for (uint32_t b = 0; b < bursts; ++b) checking.RunBurst();
    const Clock::time_point checked_end = Clock::now();
    normal_ns += NanosBetween(start, normal_end);
    checked_ns += NanosBetween(normal_end, checked_end);
    frames += bursts * burst_size;
    state.SetIterationTime(NanosBetween(normal_end, checked_end) * 1e-9);
  }
  const double expected = frames + static_cast<double>(burst_size);
  for (const Rig* rig : {&normal, &checking}) {
    if (static_cast<double>(rig->Client().Outputs()) != expected) {
      state.SkipWithError("a module did not serve every frame");
    }
  }
  state.counters["normal_ns"] = normal_ns / frames;
  state.counters["checked_ns"] = checked_ns / frames;
  state.counters["ratio"] = checked_ns / normal_ns;
  ReportShape(state, normal);
}

// The checks' own cost per add with `waiting` buffer halves unpaired: the checked add less the
// normal one, timed in alternation in the same iterations. The checks keep their own account
// of what the module holds, so their share should not grow with the backlog.
void CheckingAddCost(benchmark::State& state, ResultShape shape, uint32_t burst_size) {
  const auto waiting = static_cast<size_t>(state.range(0));
  const ModuleFactory make_checking = CheckingModuleFactory();
  if (make_checking == nullptr) {
    state.SkipWithError("the checking build cannot be loaded");
    return;
  }
  Rig normal(shape, burst_size);
  Rig checking(shape, burst_size, make_checking);
  if (!CheckRig(state, normal) || !CheckRig(state, checking)) return;
  double adds = 0;
  double normal_ns = 0;
  double checked_ns = 0;
  for (auto _ : state) {
    normal.AddWaitingBuffers(waiting);  // the end of the last burst dropped them
    checking.AddWaitingBuffers(waiting);
    const Clock::time_point start = Clock::now();
    normal.AddFrames();
    const Clock::time_point normal_end = Clock::now();
    checking.AddFrames();
    const Clock::time_point checked_end = Clock::now();
    normal.ServeRequests(false);
    checking.ServeRequests(false);
    adds += 2.0 * burst_size;
    normal_ns += NanosBetween(start, normal_end);
    checked_ns += NanosBetween(normal_end, checked_end);
    state.SetIterationTime(NanosBetween(normal_end, checked_end) * 1e-9);
  }
  state.counters["normal_add_ns"] = normal_ns / adds;
  state.counters["checked_add_ns"] = checked_ns / adds;
  state.counters["checks_add_ns"] = (checked_ns - normal_ns) / adds;
  state.counters["pending"] = static_cast<double>(waiting);
}
#endif

// Frames per burst of the backlog family, as a host that lets results lag behind would run.
constexpr uint32_t kBacklogBurst = 64;
constexpr benchmark::IterationCount kBacklogIterations = 100;

// The cost of an add while `waiting` unmatched halves sit in pending_bursts_, against the same
// adds with one waiting: two modules of the same build, timed in alternation in the same
// iterations. "ratio" is the per-add cost with `waiting` over that with one. Each burst's end
// drops the waiting halves, so every iteration hands them over again (untimed).
void Backlog(benchmark::State& state, ModuleFactory make_module, AddOrder order) {
  if (make_module == nullptr) {
    state.SkipWithError("the checking build cannot be loaded");
    return;
  }
  const auto waiting = static_cast<size_t>(state.range(0));
  Rig one(RealisticShape(), kBacklogBurst, make_module);
  Rig many(RealisticShape(), kBacklogBurst, make_module);
  if (!CheckRig(state, one) || !CheckRig(state, many)) return;
  one.RunBurst();
  many.RunBurst();
  double adds = 0;
  double one_ns = 0;
  double many_ns = 0;
  for (auto _ : state) {
    const double one_burst_ns = one.TimedAddsWithWaiting(1, order);
    one.ServeRequests(false);
    const double many_burst_ns = many.TimedAddsWithWaiting(waiting, order);
    many.ServeRequests(false);
    one_ns += one_burst_ns;
    many_ns += many_burst_ns;
    adds += 2.0 * kBacklogBurst;
    state.SetIterationTime((one_burst_ns + many_burst_ns) * 1e-9);
  }
  const auto expected = static_cast<double>((state.iterations() + 1) * kBacklogBurst);
  for (const Rig* rig : {&one, &many}) {
    if (static_cast<double>(rig->Client().Outputs()) != expected) {
      state.SkipWithError("a module did not serve every frame");
    }
  }
  const auto breach_lines =
      static_cast<double>(one.DeleteCountingBreachLines() + many.DeleteCountingBreachLines());
  if (breach_lines > 0) state.SkipWithError("the checking build reported a breach");
  state.counters["add_ns"] = many_ns / adds;
  state.counters["one_waiting_add_ns"] = one_ns / adds;
  state.counters["ratio"] = many_ns / one_ns;
  state.counters["pending"] = static_cast<double>(waiting);
  state.counters["breach_lines"] = breach_lines;
}

// Time from an output's delivery to the submission it causes: the stretch of each frame that
// runs the client and then holds buffer_lock_ up to the host call.
void DeliveryToSubmit(benchmark::State& state, ResultShape shape, uint32_t burst_size) {
  Rig rig(shape, burst_size);
  if (!CheckRig(state, rig)) return;
  rig.RunBurst();
  BenchHost& host = rig.Host();
  const uint64_t timed_before = host.TimedSubmissions();
  const int64_t nanos_before = host.DeliveryToSubmitNanos();
  double floor_ns = 0;
  double frames = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    rig.AddFrames();
    rig.ServeRequests(true);
    const Clock::time_point cycle_end = Clock::now();
    rig.CopyResults();
    floor_ns += NanosBetween(cycle_end, Clock::now());
    frames += burst_size;
    state.SetIterationTime(NanosBetween(start, cycle_end) * 1e-9);
  }
  const auto timed = static_cast<double>(host.TimedSubmissions() - timed_before);
  const auto nanos = static_cast<double>(host.DeliveryToSubmitNanos() - nanos_before);
  // The clock's own cost, which each measured stretch includes once.
  const Clock::time_point a = Clock::now();
  const Clock::time_point b = Clock::now();
  state.counters["deliver_to_submit_ns"] = timed > 0 ? nanos / timed : 0;
  state.counters["clock_ns"] = NanosBetween(a, b);
  state.counters["floor_ns"] = floor_ns / frames;
  state.counters["submits/frame"] = timed / frames;
  ReportShape(state, rig);
}

// The two ways to deep-copy a result into an empty container, to pick the faster floor.
void DeepCopy(benchmark::State& state, ResultShape shape, bool by_append) {
  const android::CameraMetadata result = MakeResult(shape, 1);
  for (auto _ : state) {
    if (by_append) {
      android::CameraMetadata copy;
      copy.append(result);
      benchmark::DoNotOptimize(&copy);
    } else {
      android::CameraMetadata copy(result);
      benchmark::DoNotOptimize(&copy);
    }
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(UsedBytes(result));
}

// The lookup AddResult makes before it takes the lock. A result built in tag order is
// bisected; `timestamp_index` says where the timestamp sits among the records.
void TimestampLookup(benchmark::State& state, ResultShape shape) {
  const android::CameraMetadata result = MakeResult(shape, 1);
  for (auto _ : state) {
    camera_metadata_ro_entry_t entry = result.find(ANDROID_SENSOR_TIMESTAMP);
    benchmark::DoNotOptimize(entry);
  }
  state.counters["timestamp_index"] =
      static_cast<double>(result.find(ANDROID_SENSOR_TIMESTAMP).index);
}

struct NamedShape {
  std::string name;
  ResultShape shape;
};

void RegisterAll() {
  const NamedShape sizes[] = {{"realistic", RealisticShape()}, {"large", LargeShape()}};
  for (const NamedShape& size : sizes) {
    for (uint32_t burst : {64u, 1u}) {
      benchmark::RegisterBenchmark(
          ("FrameCycle/" + size.name + "/burst:" + std::to_string(burst)).c_str(), FrameCycle,
          size.shape, burst)
          ->UseManualTime();
    }
  }
#if defined(ZELK_CHECKING_LIBRARY)
  for (const NamedShape& size : sizes) {
    for (uint32_t burst : {1u, 8u}) {
      benchmark::RegisterBenchmark(
          ("CheckingCost/" + size.name + "/burst:" + std::to_string(burst)).c_str(), CheckingCost,
          size.shape, burst)
          ->UseManualTime();
    }
  }
  for (int64_t waiting : {1, 16, 256, 4096}) {
    benchmark::RegisterBenchmark(
        ("CheckingAddCost/realistic/pending:" + std::to_string(waiting)).c_str(), CheckingAddCost,
        RealisticShape(), 64u)
        ->Arg(waiting)
        ->UseManualTime();
  }
#endif
  for (const NamedShape& size : sizes) {
    benchmark::RegisterBenchmark(("DeepCopy/" + size.name + "/copy_construct").c_str(), DeepCopy,
                                 size.shape, false);
    benchmark::RegisterBenchmark(("DeepCopy/" + size.name + "/append_to_empty").c_str(), DeepCopy,
                                 size.shape, true);
  }
  for (const NamedShape& size : sizes) {
    benchmark::RegisterBenchmark(("TimestampLookup/" + size.name).c_str(), TimestampLookup,
                                 size.shape);
  }
  for (const NamedShape& size : sizes) {
    for (uint32_t burst : {2u, 4u, 8u, 16u, 32u}) {
      benchmark::RegisterBenchmark(
          ("BurstSize/" + size.name + "/burst:" + std::to_string(burst)).c_str(), FrameCycle,
          size.shape, burst)
          ->UseManualTime();
    }
  }
  for (size_t entries : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
    benchmark::RegisterBenchmark(("ResultEntries/entries:" + std::to_string(entries)).c_str(),
                                 FrameCycle, EntriesShape(entries), 64u)
        ->UseManualTime();
  }
  for (size_t width : {8u, 16u, 32u, 64u, 128u}) {
    const ResultShape shape{0, width, width * 3 / 4};
    benchmark::RegisterBenchmark(
        ("ResultBytes/shading:" + std::to_string(width) + "x" + std::to_string(width * 3 / 4))
            .c_str(),
        FrameCycle, shape, 64u)
        ->UseManualTime();
  }
  std::vector<std::pair<std::string, ModuleFactory>> builds = {{"normal", MakeNormalModule}};
#if defined(ZELK_CHECKING_LIBRARY)
  builds.emplace_back("checking", CheckingModuleFactory());
#endif
  const std::pair<const char*, AddOrder> orders[] = {{"capture_order", AddOrder::kCapture},
                                                     {"oldest_matches", AddOrder::kOldestMatches},
                                                     {"middle_matches", AddOrder::kMiddleMatches}};
  for (const auto& build : builds) {
    for (const auto& order : orders) {
      // A fixed count: with thousands waiting, handing them over again each iteration costs
      // far more than the timed adds.
      benchmark::RegisterBenchmark(("Backlog/" + build.first + "/" + order.first).c_str(), Backlog,
                                   build.second, order.second)
          ->ArgName("waiting")
          ->Args({1})
          ->Args({16})
          ->Args({256})
          ->Args({4096})
          ->Iterations(kBacklogIterations)
          ->UseManualTime();
    }
  }
  for (const NamedShape& size : sizes) {
    benchmark::RegisterBenchmark(("DeliveryToSubmit/" + size.name).c_str(), DeliveryToSubmit,
                                 size.shape, 64u)
        ->UseManualTime();
  }
}

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  // The module logs at the end of every burst; the log's cost is not the module's.
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  // A host is a process with many threads. glibc's malloc and mutexes skip their atomic
  // instructions until a process makes its first thread, and the checking build's watchdog is
  // one: without a thread made here, the rows run before the first checked one would be
  // measured as no host runs the module, and those after it as one does.
  std::thread([] {}).join();
  zelk::bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
