#include "sim/Scenario.h"

#include <chrono>
#include <ostream>
#include <utility>

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "sim/HostServices.h"
#include "sim/camera/HostBuffer.h"
#include "sim/camera/SimCameraContext.h"
#include "sim/client/SimClient.h"
#include "sim/report/Clock.h"
#include "sim/report/ModuleLog.h"
#include "sim/sensor/FrameFeeder.h"
#include "sim/sensor/Sensor.h"

namespace zelk::sim {

namespace {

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

// One run, from the module's construction to its release. The members are declared in the
// order in which they must come up; they go down in reverse, the log capture last.
class ScenarioRun {
 public:
  ScenarioRun(const ScenarioConfig& config, std::ostream& log)
      : config_(config),
        log_(log),
        module_log_(config.show_module_log),
        account_(kSensorStreamId),
        faults_(config.faults, SeedFor(config.seed, 1)),
        services_{store_, account_, stats_, latency_, trace_, faults_},
        camera_(config.width, config.height, services_, SeedFor(config.seed, 2)),
        sensor_(config.width, config.height, config.frame_rate, SeedFor(config.seed, 3), store_,
                account_, stats_) {}

  ScenarioReport Run() {
    trace_.NameThread("host-main");
    module_ = new recorder::CameraHal(&camera_);
    OutputWriter writer(config_.output_folder);
    std::string error;
    if (!writer.Prepare(&error)) Event(error);
    client_ = new SimClient(services_, std::move(writer));
    client_->Attach(module_.get());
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
    return result;
  }

  int32_t Delete() {
    TraceSpan span(trace_, "Delete", kHostToModule);
    const int32_t status = module_->Delete();
    span.Arg("status", status);
    report_.delete_statuses.push_back(status);
    return status;
  }

  // A recorder service that fails to configure cleans up with Delete and tries once more.
  bool Configure() {
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const int32_t result = Create();
      if (result >= 0) {
        Event("Create: output stream " + Status(result));
        return true;
      }
      Event("Create failed with " + Status(result) + "; Delete gave " + Status(Delete()));
    }
    return false;
  }

  void RunBursts() {
    FrameFeeder feeder(*module_, FeedTiming{config_.frame_rate, config_.max_skew_us},
                       SeedFor(config_.seed, 4), faults_.lose_result, account_, stats_, trace_);
    int64_t last_progress_us = MonotonicMicros();
    for (uint32_t burst = 1; burst <= config_.bursts; ++burst) {
      RunBurst(feeder, burst);
      if (config_.progress && MonotonicMicros() - last_progress_us >= 1'000'000) {
        last_progress_us = MonotonicMicros();
        log_ << "progress: burst " << burst << "/" << config_.bursts << ", "
             << camera_.Pipeline().CompletedOutputs() << " outputs\n";
      }
    }
  }

  // The recorder service bursts on demand: a burst's frames start once the previous burst's
  // last output has been delivered, or once the host has given up waiting for it.
  void RunBurst(FrameFeeder& feeder, uint32_t burst) {
    const int64_t start_us = MonotonicMicros();
    const uint64_t target = camera_.Pipeline().CompletedOutputs() + config_.burst_size;
    feeder.Feed(sensor_.CaptureBurst(config_.burst_size));
    const bool complete = camera_.Pipeline().WaitForOutputs(
        target, std::chrono::milliseconds(config_.stall_timeout_ms));
    const double took_ms = static_cast<double>(MonotonicMicros() - start_us) / 1000.0;
    if (complete) {
      ++report_.counts.bursts_completed;
    } else {
      ++report_.counts.bursts_timed_out;
      Event("burst " + std::to_string(burst) + ": no output for " +
            std::to_string(config_.stall_timeout_ms) + " ms; gave up waiting");
    }
    if (config_.verbosity >= 1) {
      log_ << "burst " << burst << "/" << config_.bursts << ": "
           << (complete ? "delivered" : "timed out") << " after " << took_ms << " ms ("
           << camera_.Pipeline().CompletedOutputs() << " outputs so far)\n";
    }
  }

  void TearDown() {
    const auto wait = std::chrono::milliseconds(config_.stall_timeout_ms);
    if (!client_->WaitUntilReturned(wait)) Event("client still held outputs at teardown");
    if (!camera_.Pipeline().Halt(wait)) Event("camera still busy at teardown");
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
    counts.submits_accepted = stats_.submits_accepted;
    counts.submits_refused = stats_.submits_refused;
    counts.outputs_reprocessed = stats_.outputs_reprocessed;
    counts.outputs_without_input = stats_.outputs_without_input;
    counts.outputs_written = stats_.outputs_written;
    counts.requests_cancelled = stats_.requests_cancelled;
    counts.returns_refused = stats_.returns_refused;
    counts.client_return_failures = stats_.client_return_failures;
  }

  ScenarioReport Collect() {
    CollectCounts();
    report_.buffers = account_.Totals();
    report_.breaches = account_.Breaches();
    report_.faults_injected = config_.faults.Any();
    const uint64_t expected = uint64_t{config_.bursts} * config_.burst_size;
    if (!report_.faults_injected && report_.configured &&
        report_.buffers.outputs_delivered < expected) {
      report_.breaches.push_back("fault-free run delivered " +
                                 std::to_string(report_.buffers.outputs_delivered) + " of " +
                                 std::to_string(expected) + " outputs");
    }
    report_.module_log = module_log_.Counts();
    report_.module_log_lines = module_log_.Total();
    report_.latency = latency_.Summary();
    report_.pictures = client_->WrittenFiles();
    std::string error;
    if (!config_.trace_path.empty()) {
      if (trace_.WriteFile(config_.trace_path, &error)) {
        report_.trace_path = config_.trace_path;
      } else {
        Event(error);
      }
    }
    return std::move(report_);
  }

  const ScenarioConfig& config_;
  std::ostream& log_;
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
  android::sp<SimClient> client_;
  android::sp<recorder::ICameraModule> module_;
  ScenarioReport report_;
};

}  // namespace

ScenarioReport RunScenario(const ScenarioConfig& config, std::ostream& log) {
  ScenarioRun run(config, log);
  return run.Run();
}

}  // namespace zelk::sim
