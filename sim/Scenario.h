#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <system/graphics.h>

#include "sim/StopRequest.h"
#include "sim/camera/CameraPipeline.h"
#include "sim/checks/CheckingReport.h"
#include "sim/faults/FaultPlan.h"
#include "sim/report/BufferAccount.h"
#include "sim/report/Latency.h"

namespace zelk::sim {

// One run of the reference host: what to capture, how, and which faults to inject.
struct ScenarioConfig {
  uint32_t bursts = 3;
  uint32_t burst_size = 4;
  uint32_t width = 640;
  uint32_t height = 480;
  int32_t input_format = HAL_PIXEL_FORMAT_YCbCr_420_888;
  int32_t output_format = HAL_PIXEL_FORMAT_BLOB;
  uint64_t seed = 1;
  double frame_rate = 30.0;       // frames per second; 0: as fast as possible
  uint32_t max_skew_us = 20'000;  // how late each half of a frame may reach the module
  // The sensor keeps capturing: a burst's frames follow the previous burst's at once, instead
  // of after its last output.
  bool continuous = false;
  // With continuous capture: the host holds the frames the sensor captures meanwhile and hands
  // each burst over only once the previous burst's last output has returned, so that no frame
  // is dropped at a burst end.
  bool hold_captured = false;
  CameraConfig camera;
  // One host thread and one camera thread in lockstep: each half of a frame goes in once the
  // camera and the client are done with everything before it, so the seed alone decides the
  // account (not the times).
  bool reproducible = false;
  uint32_t client_churn_ms = 0;  // the client leaves or registers again this often; 0: never
  // After a shifted burst the host starts over: it halts the camera, calls Delete and Create.
  bool recover_shifts = false;
  // The host hands each next burst over as soon as the client gives back the last output of
  // the module's burst: from inside DeliverBuffers (the client gives every output back at once
  // there), before the module has ended that burst. The halves the sensor has ready then go in
  // at once; the rest once that output's reprocess_cb has returned. Otherwise the host waits
  // until the burst's last reprocess_cb has returned and the camera is idle.
  bool hand_over_on_give_back = false;
  std::string scenario;  // the named mix that set these, if any
  // How long the host waits with no output coming before it gives up on a burst.
  uint32_t stall_timeout_ms = 2000;
  std::string output_folder;  // empty: keep the pictures in memory only
  std::string trace_path;     // empty: no timeline file
  int verbosity = 0;          // 1: a line per burst; 2: and the host's decisions
  bool show_module_log = false;
  bool progress = false;  // a progress line on long runs
  FaultConfig faults;
  // The module is the checking build: its drop lines are compared with the account.
  bool checking = false;
};

// Counts of one run, as the summary table shows them.
struct ScenarioCounts {
  uint64_t frames_captured = 0;
  uint64_t buffers_handed = 0;
  uint64_t results_handed = 0;
  uint64_t results_lost = 0;
  uint64_t results_duplicated = 0;
  uint64_t submits_accepted = 0;
  uint64_t submits_refused = 0;
  uint64_t submits_refused_full = 0;
  uint64_t starts_after_refusal = 0;  // the camera called Start once it had room again
  uint64_t outputs_reprocessed = 0;
  uint64_t outputs_without_input = 0;
  uint64_t outputs_lost = 0;
  uint64_t outputs_duplicated = 0;
  uint64_t outputs_written = 0;
  uint64_t picture_write_failures = 0;
  uint64_t client_changes = 0;
  uint64_t requests_cancelled = 0;
  uint64_t returns_refused = 0;
  uint64_t client_return_failures = 0;
  uint64_t bursts_completed = 0;
  uint64_t bursts_timed_out = 0;
  uint64_t recoveries = 0;  // Delete and Create after a shifted burst
};

// Exit statuses of a run.
inline constexpr int kContractBroken = 1;
inline constexpr int kNotConfigured = 3;
inline constexpr int kOutputFailed = 4;
// --checking, but the module loaded is the normal build: a setup mistake, not the module's.
inline constexpr int kCheckingNotLoaded = 6;
// SIGINT or SIGTERM stopped the run early; the summary covers what ran.
inline constexpr int kInterrupted = 130;

// What a run found: the buffer account, the breaches of the contract, the hazards of the host
// protocol (shifted and abandoned bursts), and what happened on the way (failed Create or
// Delete, bursts given up on, files that could not be written).
struct ScenarioReport {
  ScenarioCounts counts;
  BufferTotals buffers;
  std::vector<std::string> breaches;
  std::vector<std::string> hazards;
  std::vector<std::string> output_errors;  // pictures or timeline that could not be written
  std::vector<std::string> events;         // notable steps, in order
  std::map<std::string, uint64_t> module_log;
  uint64_t module_log_lines = 0;
  LatencySummary latency;
  std::vector<std::string> pictures;
  std::vector<int32_t> streams_left;  // removed by the camera, not by the module's Delete
  std::vector<int32_t> create_statuses;
  std::vector<int32_t> delete_statuses;
  bool faults_injected = false;
  bool configured = false;  // a Create succeeded
  // Why no Create succeeded, for the host's own stderr; empty when one did.
  std::string configure_failure;
  int interrupted_by = 0;     // the signal that stopped the run early; 0: it ran to its end
  uint32_t bursts_fed = 0;    // bursts whose frames all reached the module
  std::string trace_path;     // where the timeline was written, if it was
  CheckingFindings checking;  // what the checking build reported, when it is the module

  // 1 when the contract did not hold (a fault-free run that left frames undelivered counts);
  // otherwise 6 when --checking ran on the normal build, 130 when a signal stopped the run, 4
  // when the pictures or the timeline could not be written, 3 when the module could not be
  // configured, and 0 when it ran.
  int ExitStatus() const {
    if (!breaches.empty()) return kContractBroken;
    if (checking.expected && !checking.loaded) return kCheckingNotLoaded;
    if (interrupted_by != 0) return kInterrupted;
    if (!output_errors.empty()) return kOutputFailed;
    return configured ? 0 : kNotConfigured;
  }
};

// Runs the scenario around a real module and returns its account. Progress and per-burst
// lines (by verbosity) go to `log`. Once `stop` is requested the run hands over no more
// halves, stops waiting for the camera and tears down as at its end.
ScenarioReport RunScenario(const ScenarioConfig& config, std::ostream& log,
                           const StopRequest* stop = nullptr);

}  // namespace zelk::sim
