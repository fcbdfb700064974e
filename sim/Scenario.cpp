#include "sim/Scenario.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "sim/HostServices.h"
#include "sim/camera/HostBuffer.h"
#include "sim/camera/SimCameraContext.h"
#include "sim/camera/StaticMetadata.h"
#include "sim/checks/CheckLog.h"
#include "sim/client/SimClient.h"
#include "sim/report/Clock.h"
#include "sim/report/ModuleLog.h"
#include "sim/report/Summary.h"
#include "sim/sensor/FrameFeeder.h"
#include "sim/sensor/Sensor.h"

namespace zelk::sim {

namespace {

// Bursts a continuously capturing sensor hands over together.
constexpr uint32_t kContinuousBurstsPerFeed = 4;

// Seeds of the parts of the host, each its own stream of the run's seed.
uint64_t SeedFor(uint64_t seed, uint64_t part) { return seed * 6364136223846793005ull + part; }

recorder::ReprocParam StreamParam(int32_t format, uint32_t width, uint32_t height) {
  recorder::ReprocParam param{};
  param.width = width;
  param.height = height;
  param.format = format;
  return param;
}

std::string Status(int32_t status) { return std::to_string(status); }

// "YUV_420_888 -> BLOB, YUV_420_888 -> YUV_420_888": the pairs of the camera's formats map.
std::string OfferedPairs() {
  const std::vector<int32_t> map = OfferedFormatsMap();
  std::string pairs;
  for (size_t i = 0; i + 1 < map.size(); i += 2 + static_cast<size_t>(map[i + 1])) {
    for (int32_t k = 0; k < map[i + 1]; ++k) {
      if (!pairs.empty()) pairs += ", ";
      pairs += FormatName(map[i]) + " -> " + FormatName(map[i + 2 + static_cast<size_t>(k)]);
    }
  }
  return pairs;
}

CameraConfig CameraFor(const ScenarioConfig& config) {
  CameraConfig camera = config.camera;
  camera.lockstep = config.reproducible;
  return camera;
}

// A client that leaves (ClearCallbacks) and registers again (SetCallbacks) every `period`,
// each change made apart from delivery, as the module asks. It ends registered.
class ClientChurn {
 public:
  ClientChurn(std::chrono::milliseconds period, CameraPipeline& camera,
              recorder::ICameraModule& module, android::sp<SimClient> client,
              const HostServices& services)
      : period_(period),
        camera_(camera),
        module_(module),
        client_(std::move(client)),
        services_(services),
        thread_([this] { Run(); }) {}
  ~ClientChurn() { Stop(); }
  ClientChurn(const ClientChurn&) = delete;
  ClientChurn& operator=(const ClientChurn&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // stopping_
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    services_.trace.NameThread("client-churn");
    bool registered = true;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);  // stopping_
        if (wake_.wait_for(lock, period_, [this] { return stopping_; })) break;
      }
      Change(registered);
      registered = !registered;
    }
    if (!registered) Change(registered);
  }

  void Change(bool registered) {
    camera_.ApartFromDelivery([&] {
      if (registered) {
        TraceSpan span(services_.trace, "ClearCallbacks", kHostToModule);
        module_.ClearCallbacks();
      } else {
        TraceSpan span(services_.trace, "SetCallbacks", kHostToModule);
        module_.SetCallbacks(client_);
      }
    });
    ++services_.stats.client_changes;
  }

  const std::chrono::milliseconds period_;
  CameraPipeline& camera_;
  recorder::ICameraModule& module_;
  const android::sp<SimClient> client_;
  const HostServices& services_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

// A host that hands the next burst over as soon as its client gives back the last output of the
// module's burst: from inside DeliverBuffers, on the camera's delivery thread, before the
// module ends the burst. It hands over what its sensor has ready then; the rest follows from
// the feeding threads once that output's reprocess_cb has returned.
class GiveBackHandOver {
 public:
  GiveBackHandOver(BufferAccount& account, CameraPipeline& camera, Trace& trace)
      : account_(account), camera_(camera), trace_(trace) {}

  // `halves` go in through `feeder` at the next give-back of an output that ends a burst.
  void Arm(FrameFeeder& feeder, std::vector<Half> halves) {
    std::lock_guard<std::mutex> lock(mutex_);  // the members below
    feeder_ = &feeder;
    armed_ = std::move(halves);
    handed_.clear();
    state_ = State::kArmed;
  }

  // The client's hook, inside DeliverBuffers, after each give-back.
  void AfterGiveBack() {
    std::vector<Half> halves;
    FrameFeeder* feeder = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);  // the members below
      if (state_ != State::kArmed || !account_.OutputEndsBurst()) return;
      state_ = State::kHanding;
      halves = armed_;
      feeder = feeder_;
      delivered_before_ = camera_.CompletedOutputs();
    }
    trace_.Mark("hand-over on give-back",
                std::to_string(halves.size()) +
                    " halves of the next burst handed over from inside DeliverBuffers of the "
                    "burst's last output, before the burst ends",
                {{"halves", static_cast<int64_t>(halves.size())}});
    feeder->HandOver(halves);
    {
      std::lock_guard<std::mutex> lock(mutex_);  // the members below
      handed_ = std::move(halves);
      state_ = State::kHanded;
    }
    changed_.notify_all();
  }

  // Waits for the armed halves to go in and for the reprocess_cb they went in from to return;
  // returns them. Gives up after `stall` without a give-back that ends a burst, or once `stop`
  // is requested: disarmed, it returns none.
  std::vector<Half> WaitUntilHandedOver(std::chrono::milliseconds stall, const StopRequest* stop) {
    // A stop is looked for this often.
    constexpr std::chrono::milliseconds kStopPoll{20};
    uint64_t delivered_before = 0;
    std::vector<Half> handed;
    {
      std::unique_lock<std::mutex> lock(mutex_);  // the members below
      const auto give_up = std::chrono::steady_clock::now() + stall;
      while (state_ == State::kArmed && std::chrono::steady_clock::now() < give_up &&
             (stop == nullptr || !stop->Requested())) {
        changed_.wait_for(lock, kStopPoll);
      }
      if (state_ == State::kArmed) {
        state_ = State::kIdle;
        return {};
      }
      // Once begun, a hand-over runs to its end.
      changed_.wait(lock, [this] { return state_ == State::kHanded; });
      state_ = State::kIdle;
      delivered_before = delivered_before_;
      handed.swap(handed_);
    }
    camera_.WaitUntilCompletedPast(delivered_before, stall);
    return handed;
  }

  // Nothing armed stays behind the frames it points into.
  void Disarm() {
    std::unique_lock<std::mutex> lock(mutex_);  // the members below
    if (state_ == State::kArmed) state_ = State::kIdle;
    changed_.wait(lock, [this] { return state_ != State::kHanding; });
  }

 private:
  enum class State { kIdle, kArmed, kHanding, kHanded };

  BufferAccount& account_;
  CameraPipeline& camera_;
  Trace& trace_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  State state_ = State::kIdle;
  FrameFeeder* feeder_ = nullptr;
  std::vector<Half> armed_;
  std::vector<Half> handed_;
  uint64_t delivered_before_ = 0;  // outputs through reprocess_cb before the hand-over's own
};

// One run, from the module's construction to its release. The members are declared in the
// order in which they must come up; they go down in reverse, the log capture last.
class ScenarioRun {
 public:
  ScenarioRun(const ScenarioConfig& config, std::ostream& log, const StopRequest* stop)
      : config_(config),
        log_(log),
        stop_(stop),
        module_log_(config.show_module_log),
        account_(kSensorStreamId, config.burst_size, &trace_),
        faults_(config.faults, SeedFor(config.seed, 1)),
        services_{store_, account_, stats_, latency_, trace_, faults_},
        camera_(config.width, config.height, services_, SeedFor(config.seed, 2), CameraFor(config)),
        sensor_(config.width, config.height, config.frame_rate, SeedFor(config.seed, 3), store_,
                account_, stats_),
        hand_over_(account_, camera_.Pipeline(), trace_) {}

  ScenarioReport Run() {
    trace_.NameThread("host-main");
    OutputWriter writer(config_.output_folder);
    if (!PrepareOutputs(writer)) return Collect();
    module_ = new recorder::CameraHal(&camera_);
    camera_.Pipeline().ResumeRefusedBurstsOf(module_.get());
    // A client that gives each output back inside DeliverBuffers, where the host's hand-over
    // on its give-back runs.
    client_ = new SimClient(services_, std::move(writer),
                            config_.reproducible || config_.hand_over_on_give_back);
    client_->Attach(module_.get());
    if (config_.hand_over_on_give_back) {
      client_->AfterEachGiveBack([this] { hand_over_.AfterGiveBack(); });
    }
    {
      TraceSpan span(trace_, "SetCallbacks", kHostToModule);
      module_->SetCallbacks(client_);
    }
    report_.configured = Configure();
    if (report_.configured) RunBursts();
    TearDown();
    return Collect();
  }

 private:
  // The run stops before the module when it could not keep its pictures or its timeline.
  bool PrepareOutputs(const OutputWriter& writer) {
    std::string error;
    if (!writer.Prepare(&error)) report_.output_errors.push_back(error);
    if (!config_.trace_path.empty()) {
      trace_open_ = trace_.Open(config_.trace_path, &error);
      if (!trace_open_) report_.output_errors.push_back(error);
    }
    return report_.output_errors.empty();
  }

  int32_t Create() {
    const recorder::ReprocParam input =
        StreamParam(config_.input_format, config_.width, config_.height);
    const recorder::ReprocParam output =
        StreamParam(config_.output_format, config_.width, config_.height);
    TraceSpan span(trace_, "Create", kHostToModule, {{"burst_size", config_.burst_size}});
    const int32_t result = module_->Create(kSensorStreamId, input, output, 0, config_.burst_size,
                                           &camera_.StaticMetadata(), nullptr);
    span.Arg("result", result);
    report_.create_statuses.push_back(result);
    if (result >= 0) account_.ModuleCreated();
    return result;
  }

  int32_t Delete() {
    TraceSpan span(trace_, "Delete", kHostToModule);
    const int32_t status = module_->Delete();
    span.Arg("status", status);
    if (status != 0) account_.DeleteFailed();
    report_.delete_statuses.push_back(status);
    return status;
  }

  // A recorder service that fails to configure cleans up with Delete and tries once more,
  // unless its camera does not offer the format pair: then a second try cannot succeed.
  bool Configure() {
    const bool offered =
        MapOffers(OfferedFormatsMap(), config_.input_format, config_.output_format);
    int32_t result = 0;
    for (int attempt = 1; attempt <= (offered ? 2 : 1); ++attempt) {
      result = Create();
      if (result >= 0) {
        Event("Create: output stream " + Status(result));
        return true;
      }
      Event("Create failed with " + Status(result) + "; Delete gave " + Status(Delete()));
    }
    report_.configure_failure =
        offered ? "Create failed with " + Status(result) + " twice (see host events)"
                : "the camera does not offer " + FormatName(config_.input_format) + " -> " +
                      FormatName(config_.output_format) + " (it offers " + OfferedPairs() +
                      "); Create refused it with " + Status(result);
    return false;
  }

  void RunBursts() {
    FrameFeeder feeder(
        *module_,
        FeedTiming{config_.frame_rate, config_.max_skew_us, config_.continuous, config_.burst_size},
        SeedFor(config_.seed, 4), faults_, account_, stats_, trace_, stop_);
    if (config_.reproducible) feeder.InLockstep([this] { Settle(); });
    std::optional<ClientChurn> churn;
    if (config_.client_churn_ms > 0) {
      churn.emplace(std::chrono::milliseconds(config_.client_churn_ms), camera_.Pipeline(),
                    *module_, client_, services_);
    }
    if (config_.hand_over_on_give_back) {
      FeedOnGiveBack(feeder);
      if (churn.has_value()) churn->Stop();
      return;
    }
    int64_t last_progress_us = MonotonicMicros();
    // A sensor that keeps capturing hands over several bursts in one go, so that drawing the
    // next frames leaves no gap in which the camera catches up.
    const uint32_t bursts_per_feed = HandsOverBurstByBurst() ? 1 : kContinuousBurstsPerFeed;
    for (uint32_t burst = 1; burst <= config_.bursts && !Stopping(); burst += bursts_per_feed) {
      std::vector<Frame> frames;
      for (uint32_t k = burst; k < burst + bursts_per_feed && k <= config_.bursts; ++k) {
        std::vector<Frame> captured = sensor_.CaptureBurst(config_.burst_size);
        std::move(captured.begin(), captured.end(), std::back_inserter(frames));
      }
      // Only bursts handed over whole count as fed.
      if (feeder.Feed(frames))
        report_.bursts_fed = std::min(config_.bursts, burst + bursts_per_feed - 1);
      // One burst at a time: the next burst's frames go in once this one is through the
      // camera. A sensor that keeps capturing does not wait; a host that holds what it
      // captures meanwhile hands it over then, as soon as it is due.
      if (HandsOverBurstByBurst() && !DeletesWithTheLastBurstInCamera(burst)) {
        WaitForCamera(burst);
      }
      if (config_.recover_shifts && !RecoverFromShift(burst)) break;
      if (config_.progress && MonotonicMicros() - last_progress_us >= 1'000'000) {
        last_progress_us = MonotonicMicros();
        log_ << "progress: burst " << burst << "/" << config_.bursts << ", "
             << camera_.Pipeline().CompletedOutputs() << " outputs\n";
      }
    }
    if (!HandsOverBurstByBurst() && !Stopping() &&
        !DeletesWithTheLastBurstInCamera(config_.bursts)) {
      WaitForCamera(config_.bursts);
    }
    if (churn.has_value()) churn->Stop();
    if (Stopping()) Event("stopped by signal " + Status(stop_->Signal()) + "; tearing down");
  }

  // Each next burst is captured before the current one goes in, and armed to go in on the
  // give-back of the last output of the module's burst.
  void FeedOnGiveBack(FrameFeeder& feeder) {
    const auto stall = std::chrono::milliseconds(config_.stall_timeout_ms);
    std::vector<Frame> frames = sensor_.CaptureBurst(config_.burst_size);
    std::vector<Half> handed;  // the halves of `frames` in already
    std::vector<Frame> next;   // outlives the hand-over armed with its halves
    for (uint32_t burst = 1; burst <= config_.bursts && !Stopping(); ++burst) {
      if (burst < config_.bursts) {
        next = sensor_.CaptureBurst(config_.burst_size);
        hand_over_.Arm(feeder, feeder.EarlyShare(next));
      }
      if (!feeder.Feed(frames, handed)) break;
      report_.bursts_fed = burst;
      if (burst == config_.bursts) break;
      handed = hand_over_.WaitUntilHandedOver(stall, stop_);
      if (Stopping()) break;
      if (handed.empty()) {
        ++report_.counts.bursts_timed_out;
        Event("burst " + std::to_string(burst) + ": no give-back of a burst's last output for " +
              std::to_string(config_.stall_timeout_ms) + " ms; the next burst goes in whole");
      }
      frames = std::move(next);
    }
    hand_over_.Disarm();
    if (!Stopping() && !DeletesWithTheLastBurstInCamera(config_.bursts)) {
      WaitForCamera(config_.bursts);
    }
    if (Stopping()) Event("stopped by signal " + Status(stop_->Signal()) + "; tearing down");
  }

  // In lockstep: waits until the camera has done all it can with the halves handed over.
  void Settle() {
    const auto wait = std::chrono::milliseconds(config_.stall_timeout_ms);
    if (camera_.Pipeline().Settle(wait) || settle_timed_out_) return;
    settle_timed_out_ = true;
    Event("the camera did not settle within " + std::to_string(config_.stall_timeout_ms) +
          " ms; the run is no longer in lockstep");
  }

  // With the fault delete_with_inputs_fetched, the host tears down while the camera still
  // works on the last burst.
  bool DeletesWithTheLastBurstInCamera(uint32_t burst) const {
    return (config_.faults.delete_with_inputs_fetched ||
            config_.faults.delete_or_create_during_delivery) &&
           burst >= config_.bursts;
  }

  // With the fault delete_with_inputs_fetched: the host deletes as soon as the camera works on
  // an input it fetched.
  void WaitUntilTheCameraHoldsAnInput(std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (!account_.CameraHoldsAnInput()) {
      if (std::chrono::steady_clock::now() > give_up) {
        Event("the camera held no input to Delete beside");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // Waits until every request submitted so far has been served; gives up after the stall
  // timeout without progress.
  void WaitForCamera(uint32_t burst) {
    const int64_t start_us = MonotonicMicros();
    const bool idle = camera_.Pipeline().WaitUntilIdle(
        std::chrono::milliseconds(config_.stall_timeout_ms), stop_);
    if (!idle && !Stopping()) {
      ++report_.counts.bursts_timed_out;
      Event("burst " + std::to_string(burst) + ": no output for " +
            std::to_string(config_.stall_timeout_ms) + " ms; gave up waiting");
    }
    if (config_.verbosity >= 1) {
      const double took_ms = static_cast<double>(MonotonicMicros() - start_us) / 1000.0;
      log_ << "burst " << burst << "/" << config_.bursts << ": "
           << (idle ? "camera idle" : "timed out") << " after " << took_ms << " ms ("
           << camera_.Pipeline().CompletedOutputs() << " outputs so far)\n";
    }
  }

  // After a shifted burst, starts over: no request outstanding, Delete (which returns every
  // submitted frame's input and drops the pending and ready ones), then Create, which counts
  // the outputs from 0 again. False if the module could not be configured again.
  bool RecoverFromShift(uint32_t burst) {
    const uint64_t shifted = account_.Totals().bursts_shifted;
    if (shifted == shifts_seen_) return true;
    shifts_seen_ = shifted;
    const auto wait = std::chrono::milliseconds(config_.stall_timeout_ms);
    if (!camera_.Pipeline().Halt(wait)) Event("camera still busy before recovery");
    account_.DeleteStarting();
    const bool deleted = Delete() == 0 || Delete() == 0;
    account_.ModuleDeleted();
    ++report_.counts.recoveries;
    // The module's bursts are numbered apart from the captured ones: name which is which.
    const std::string module_burst =
        "module burst " + std::to_string(account_.Totals().bursts_ended);
    trace_.Mark("recovery", "Delete and Create after " + module_burst +
                                " shifted (captured burst " + std::to_string(burst) +
                                " handed over)");
    Event(module_burst + " shifted, after captured burst " + std::to_string(burst) + ": Delete " +
          (deleted ? "and" : "failed;") + " Create");
    const bool created = Create() >= 0;
    camera_.Pipeline().Resume();
    if (!created) Event("Create failed after Delete; the run stops");
    report_.configured = report_.configured && created;
    return created;
  }

  void TearDown() {
    const auto wait = std::chrono::milliseconds(config_.stall_timeout_ms);
    if (config_.faults.delete_with_inputs_fetched) {
      WaitUntilTheCameraHoldsAnInput(wait);
    } else if (config_.faults.delete_or_create_during_delivery) {
      client_->HoldNextDelivery();
      if (!client_->WaitUntilHolding(wait)) Event("no output was being delivered to Delete beside");
    } else {
      if (!client_->WaitUntilReturned(wait)) Event("client still held outputs at teardown");
      if (!camera_.Pipeline().Halt(wait)) Event("camera still busy at teardown");
    }
    account_.DeleteStarting();
    // A Delete that fails leaves the module configured; the service tries once more.
    if (Delete() != 0 && Delete() != 0) Event("Delete failed twice");
    account_.ModuleDeleted();
    report_.streams_left = camera_.RemoveRemainingStreams();
    for (int32_t id : report_.streams_left) {
      Event("stream " + Status(id) + " left behind by the module; removed by the camera");
    }
    if (!client_->WaitUntilReturned(wait)) Event("client still held outputs after Delete");
    client_->Stop();
    camera_.Pipeline().Stop();
    {
      TraceSpan span(trace_, "ClearCallbacks", kHostToModule);
      module_->ClearCallbacks();
    }
    module_.clear();
  }

  // The host hands a burst over only once the previous one is through the camera.
  bool HandsOverBurstByBurst() const { return !config_.continuous || config_.hold_captured; }

  bool Stopping() const { return stop_ != nullptr && stop_->Requested(); }

  void Event(std::string text) {
    if (config_.verbosity >= 2) log_ << "host: " << text << "\n";
    report_.events.push_back(std::move(text));
  }

  void CollectCounts() {
    ScenarioCounts& counts = report_.counts;
    counts.frames_captured = stats_.frames_captured;
    counts.buffers_handed = stats_.buffers_handed;
    counts.results_handed = stats_.results_handed;
    counts.results_lost = stats_.results_lost;
    counts.results_duplicated = stats_.results_duplicated;
    counts.submits_accepted = stats_.submits_accepted;
    counts.submits_refused = stats_.submits_refused;
    counts.submits_refused_full = stats_.submits_refused_full;
    counts.starts_after_refusal = stats_.starts_after_refusal;
    counts.outputs_reprocessed = stats_.outputs_reprocessed;
    counts.outputs_without_input = stats_.outputs_without_input;
    counts.outputs_lost = stats_.outputs_lost;
    counts.outputs_duplicated = stats_.outputs_duplicated;
    counts.outputs_written = stats_.outputs_written;
    counts.picture_write_failures = stats_.picture_write_failures;
    counts.client_changes = stats_.client_changes;
    counts.requests_cancelled = stats_.requests_cancelled;
    counts.returns_refused = stats_.returns_refused;
    counts.client_return_failures = stats_.client_return_failures;
    counts.bursts_completed = report_.buffers.bursts_ended;
  }

  // One burst at a time (also from a sensor that keeps capturing, its frames held), an
  // unbounded camera, a client that stays and no fault: every frame must come out.
  bool KeepsTheWholeProtocol() const {
    return !config_.faults.Any() && HandsOverBurstByBurst() && config_.camera.queue_limit == 0 &&
           config_.client_churn_ms == 0 && !config_.hand_over_on_give_back;
  }

  void CheckOutputs() {
    if (stats_.picture_write_failures > 0) {
      report_.output_errors.push_back(std::to_string(stats_.picture_write_failures) +
                                      " pictures could not be written to " + config_.output_folder);
    }
    if (!trace_open_) return;
    std::string error;
    if (trace_.Close(&error)) {
      report_.trace_path = config_.trace_path;
    } else {
      report_.output_errors.push_back(error);
    }
  }

  // The checking build's reports; drops that the two sides name differently break the
  // contract. A --checking run on another module has a status of its own (ExitStatus).
  void JudgeChecks() {
    report_.checking = JudgeChecking(config_.checking, CheckLog::Lines(), account_.DroppedInputs(),
                                     account_.DroppedResults());
    for (const std::string& line : report_.checking.disagreements) {
      report_.breaches.push_back(line);
    }
  }

  ScenarioReport Collect() {
    report_.buffers = account_.Totals();
    CollectCounts();
    report_.breaches = account_.Breaches();
    report_.hazards = account_.Hazards();
    report_.faults_injected = config_.faults.Any();
    const uint64_t expected = uint64_t{config_.bursts} * config_.burst_size;
    if (stop_ != nullptr) report_.interrupted_by = stop_->Signal();
    if (KeepsTheWholeProtocol() && report_.configured && report_.interrupted_by == 0 &&
        report_.buffers.outputs_delivered < expected) {
      report_.breaches.push_back("fault-free run delivered " +
                                 std::to_string(report_.buffers.outputs_delivered) + " of " +
                                 std::to_string(expected) + " outputs");
    }
    JudgeChecks();
    report_.module_log = module_log_.Counts();
    report_.module_log_lines = module_log_.Total();
    report_.latency = latency_.Summary();
    if (client_ != nullptr) report_.pictures = client_->WrittenFiles();
    CheckOutputs();
    return std::move(report_);
  }

  const ScenarioConfig& config_;
  std::ostream& log_;
  const StopRequest* const stop_;  // null: the run goes to its end
  ModuleLog module_log_;
  Trace trace_;
  BufferStore store_;
  BufferAccount account_;
  RunStats stats_;
  LatencyRecorder latency_;
  Faults faults_;
  const HostServices services_;
  SimCameraContext camera_;  // must outlive module_
  Sensor sensor_;
  GiveBackHandOver hand_over_;  // outlives the client, whose hook it is
  android::sp<SimClient> client_;
  android::sp<recorder::ICameraModule> module_;
  ScenarioReport report_;
  bool trace_open_ = false;
  uint64_t shifts_seen_ = 0;  // shifted bursts already recovered from
  bool settle_timed_out_ = false;
};

}  // namespace

ScenarioReport RunScenario(const ScenarioConfig& config, std::ostream& log,
                           const StopRequest* stop) {
  ScenarioRun run(config, log, stop);
  return run.Run();
}

}  // namespace zelk::sim
