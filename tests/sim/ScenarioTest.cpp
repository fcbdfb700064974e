// Whole runs of the reference host around the real module, one per injected fault, judged on
// the host's account of every buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Cli.h"
#include "sim/Scenario.h"
#include "sim/report/Summary.h"
#include "tests/sim/SimTestConfig.h"

namespace zelk::sim::testing {
namespace {

constexpr uint64_t kFrames = 12;  // SmallScenario: 3 bursts of 4
// Long enough to see every output a fault leaves possible, short enough for a quick test.
constexpr uint32_t kFaultStallMs = 250;

uint64_t LogCount(const ScenarioReport& report, const std::string& message) {
  const auto found = report.module_log.find(message);
  return found == report.module_log.end() ? 0 : found->second;
}

// Every buffer the module was handed is either back with the host or dropped by it.
void ExpectEveryInputAccountedFor(const ScenarioReport& report) {
  const BufferTotals& b = report.buffers;
  EXPECT_EQ(b.inputs_returned + b.inputs_return_refused + b.inputs_dropped, b.inputs_handed);
  EXPECT_EQ(b.outputs_returned + b.outputs_return_refused, b.outputs_handed);
}

void ExpectAllDelivered(const ScenarioReport& report) {
  EXPECT_EQ(report.buffers.outputs_delivered, kFrames);
  EXPECT_EQ(report.buffers.inputs_dropped, 0u);
  EXPECT_EQ(report.counts.bursts_completed, 3u);
}

struct FaultCase {
  const char* name;
  std::function<void(FaultConfig&)> inject;
  std::function<void(const ScenarioReport&)> expect;
};

FaultSpec Count(uint32_t count, uint32_t skip = 0) { return FaultSpec{count, skip, 0.0}; }

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FaultCase>& FaultCases() {
  static const std::vector<FaultCase> cases = {
      {"NoFault", [](FaultConfig&) {},
       [](const ScenarioReport& r) {
         ExpectAllDelivered(r);
         EXPECT_EQ(r.buffers.returns_by_stream.at(1), kFrames);  // every input to the sensor
         EXPECT_EQ(r.buffers.outputs_returned, kFrames);
         EXPECT_EQ(r.buffers.empty_fetches, 0u);
         EXPECT_EQ(LogCount(r, "Start: Buffer is not ready or no more buffers"), 3u);
         EXPECT_EQ(r.module_log_lines, 3u);  // one at each burst's end, nothing else
       }},
      // The refused frame's buffer goes back at once; its burst, counted by outputs, takes
      // the next burst's first frame, so the bursts after it shift.
      {"RefusedSubmission", [](FaultConfig& f) { f.refuse_submit = Count(1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.counts.submits_refused, 1u);
         EXPECT_EQ(LogCount(r, "Start: Failed to submit reprocess request."), 1u);
         EXPECT_EQ(r.buffers.inputs_lost, 0u);
         EXPECT_GE(r.buffers.bursts_shifted, 1u);
         EXPECT_LT(r.buffers.outputs_delivered, kFrames);
       }},
      // The frame without a result never pairs; its buffer is dropped with the lists.
      {"LostResult", [](FaultConfig& f) { f.lose_result = Count(1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.counts.results_lost, 1u);
         EXPECT_EQ(r.counts.results_handed, kFrames - 1);
         EXPECT_GE(r.buffers.inputs_dropped, 1u);
         EXPECT_LT(r.buffers.outputs_delivered, kFrames);
       }},
      // The module counts outputs: a lost output makes its burst take the next frame, a
      // duplicated one ends it a frame early. The bursts shift; every buffer still goes back.
      {"LostOutput", [](FaultConfig& f) { f.lose_output = Count(1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.counts.outputs_lost, 1u);
         EXPECT_GE(r.buffers.bursts_shifted, 1u);
         // Each frame is delivered, lost or dropped. Which rule drops a shifted frame is
         // timing: the late burst end drops the next burst's frames paired by then, and a
         // frame paired after it can be left in a short last burst that Delete drops.
         const uint64_t dropped =
             r.buffers.dropped_by_rule[static_cast<size_t>(DropRule::kAtBurstEnd)] +
             r.buffers.dropped_by_rule[static_cast<size_t>(DropRule::kAtDelete)];
         EXPECT_GE(dropped, 1u);
         EXPECT_EQ(r.buffers.outputs_delivered + r.counts.outputs_lost + dropped, kFrames);
       }},
      {"DuplicatedOutput", [](FaultConfig& f) { f.duplicate_output = Count(1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.counts.outputs_duplicated, 1u);
         EXPECT_GE(r.buffers.bursts_shifted, 1u);
         EXPECT_EQ(r.buffers.outputs_delivered, kFrames + 1);
       }},
      // A result handed over twice: before its buffer it joins the frame's entry, after it it
      // opens an entry of its own that never pairs. Every frame is still served with its own
      // buffer.
      {"DuplicatedResults", [](FaultConfig& f) { f.duplicate_result = Count(3); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.counts.results_duplicated, 3u);
         EXPECT_EQ(r.counts.results_handed, kFrames + 3);
         ExpectAllDelivered(r);
         EXPECT_EQ(r.buffers.requests_checked, kFrames);
       }},
      // A refused return is logged by the module (inputs) or seen by the client (outputs), and
      // the run goes on.
      {"FailingReturns", [](FaultConfig& f) { f.fail_return = Count(3); },
       [](const ScenarioReport& r) {
         ExpectAllDelivered(r);
         EXPECT_EQ(r.buffers.inputs_return_refused + r.buffers.outputs_return_refused, 3u);
         EXPECT_EQ(r.counts.client_return_failures, r.buffers.outputs_return_refused);
         EXPECT_EQ(LogCount(r, "ReturnInputBuffer: Failed to return input buffer: -5") +
                       LogCount(r, "ReturnAllInputBuffers: Failed to return input buffer: -5"),
                   r.buffers.inputs_return_refused);
       }},
      // The host cleans up with Delete and configures again.
      {"InputStreamCreationFails", [](FaultConfig& f) { f.fail_create = Count(1); },
       [](const ScenarioReport& r) {
         ASSERT_EQ(r.create_statuses.size(), 2u);
         EXPECT_EQ(r.create_statuses[0], -19);
         EXPECT_GE(r.create_statuses[1], 0);
         EXPECT_EQ(LogCount(r, "Create: Failed to create input reprocess stream: -19"), 1u);
         ExpectAllDelivered(r);
         EXPECT_TRUE(r.streams_left.empty());
       }},
      // The input stream that was made stays with the module until its Delete.
      {"OutputStreamCreationFails", [](FaultConfig& f) { f.fail_create = Count(1, 1); },
       [](const ScenarioReport& r) {
         ASSERT_EQ(r.create_statuses.size(), 2u);
         EXPECT_EQ(r.create_statuses[0], -19);
         EXPECT_EQ(r.delete_statuses.front(), 0);
         ExpectAllDelivered(r);
         EXPECT_TRUE(r.streams_left.empty());
       }},
      {"FirstStreamDeletionFails", [](FaultConfig& f) { f.fail_delete = Count(1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.delete_statuses, (std::vector<int32_t>{-22, 0}));
         EXPECT_EQ(LogCount(r, "Delete: Failed to delete non-zsl snapshot stream"), 1u);
         EXPECT_TRUE(r.streams_left.empty());
         ExpectAllDelivered(r);
       }},
      // The module forgets the input stream it deleted, so its second Delete removes the
      // output stream that failed the first time.
      {"SecondStreamDeletionFails", [](FaultConfig& f) { f.fail_delete = Count(1, 1); },
       [](const ScenarioReport& r) {
         EXPECT_EQ(r.delete_statuses, (std::vector<int32_t>{-22, 0}));
         EXPECT_EQ(LogCount(r, "Delete: Failed to delete non-zsl snapshot stream"), 1u);
         EXPECT_TRUE(r.streams_left.empty());
         ExpectAllDelivered(r);
       }},
  };
  return cases;
}

class ScenarioFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScenarioFaultTest, ModuleKeepsItsContract) {
  ScenarioConfig config = SmallScenario();
  GetParam().inject(config.faults);
  if (config.faults.Any()) config.stall_timeout_ms = kFaultStallMs;
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);

  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_EQ(report.ExitStatus(), 0);
  EXPECT_TRUE(report.configured);
  EXPECT_EQ(report.counts.frames_captured, kFrames);
  ExpectEveryInputAccountedFor(report);
  GetParam().expect(report);
}

INSTANTIATE_TEST_SUITE_P(Faults, ScenarioFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// With every fault at a rate, whatever the module does stays inside its contract.
TEST(ScenarioTest, MixedFaultRatesKeepTheContract) {
  ScenarioConfig config = SmallScenario();
  config.bursts = 6;
  config.faults.refuse_submit = FaultSpec{0, 0, 0.2};
  config.faults.lose_result = FaultSpec{0, 0, 0.1};
  config.faults.fail_return = FaultSpec{0, 0, 0.2};
  config.stall_timeout_ms = kFaultStallMs;
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  ExpectEveryInputAccountedFor(report);
  EXPECT_EQ(report.counts.frames_captured, 24u);
}

// Each named mix of real-camera timing keeps the contract on the module: every request is
// served with its own frame, nothing goes back early, twice or foreign, and every input the
// host handed in is back or dropped by a named rule. Smaller pictures and fewer bursts than
// the command line's, so the mixes stay quick under the sanitizers.
class NamedScenarioTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NamedScenarioTest, KeepsTheContract) {
  const std::vector<const char*> args = {
      "zelk-reprocess-sim", "--scenario", GetParam(), "--width", "64",     "--height", "48",
      "--bursts",           "12",         "--out",    "",        "--quiet"};
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioConfig& config = run.config;
  const ScenarioReport& report = run.report;

  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_EQ(report.ExitStatus(), 0);
  EXPECT_EQ(report.counts.frames_captured, 12u * config.burst_size);
  EXPECT_EQ(report.buffers.inputs_lost, 0u);
  EXPECT_EQ(report.buffers.inputs_mismatched + report.buffers.early_returns +
                report.buffers.foreign_records + report.buffers.double_returns,
            0u);
  EXPECT_GT(report.buffers.requests_checked, 0u);
  ExpectEveryInputAccountedFor(report);
  uint64_t by_rule = 0;
  for (uint64_t count : report.buffers.dropped_by_rule) by_rule += count;
  EXPECT_EQ(by_rule, report.buffers.inputs_dropped);
}

INSTANTIATE_TEST_SUITE_P(Mixes, NamedScenarioTest, NamedScenarios(), ScenarioTestName);

// A sensor that keeps capturing, with the host holding each burst until the previous one is
// out: every frame is reprocessed, no burst shifts and nothing is dropped. The same capture
// handed over as it comes loses frames at the burst ends.
TEST(ScenarioTest, ContinuousCaptureHeldBurstByBurstLosesNoFrame) {
  for (const bool held : {true, false}) {
    const std::vector<const char*> args = {
        "zelk-reprocess-sim", "--continuous", "--fps", "480", "--bursts", "12", "--width", "64",
        "--height",           "48",           "--out", "",    "--quiet"};
    std::vector<const char*> with_hold = args;
    if (held) with_hold.push_back("--hold-captured");
    const CommandLineRun run = RunCommandLine(with_hold);
    const ScenarioReport& report = run.report;
    EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
    const uint64_t frames = uint64_t{12} * run.config.burst_size;
    EXPECT_EQ(report.counts.frames_captured, frames);
    if (held) {
      EXPECT_EQ(report.buffers.outputs_delivered, frames) << "held: " << held;
      EXPECT_EQ(report.buffers.inputs_dropped, 0u);
      EXPECT_EQ(report.buffers.bursts_shifted, 0u);
      EXPECT_EQ(report.buffers.bursts_abandoned, 0u);
    } else {
      // What the hold is for: as fast as the camera, the frames of the next bursts wait in the
      // module while a burst ends.
      EXPECT_LT(report.buffers.outputs_delivered, frames);
      EXPECT_GT(report.buffers.inputs_dropped, 0u);
    }
  }
}

// A camera that holds one request at a time refuses the rest at once; the module hands each
// refused frame's buffer straight back, and the run ends without a deadlock.
TEST(ScenarioTest, FullCameraRefusesAndEveryRefusedBufferComesBack) {
  ScenarioConfig config = SmallScenario();
  config.continuous = true;
  config.camera.threads = 2;
  config.camera.queue_limit = 1;
  config.bursts = 8;
  config.stall_timeout_ms = kFaultStallMs;
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_GT(report.counts.submits_refused_full, 0u);
  // Full of the module's own requests, whose outputs carry the burst on: no Start is owed.
  EXPECT_EQ(report.counts.starts_after_refusal, 0u);
  EXPECT_EQ(report.buffers.inputs_lost, 0u);
  EXPECT_EQ(LogCount(report, "Start: Failed to submit reprocess request."),
            report.counts.submits_refused_full);
  ExpectEveryInputAccountedFor(report);
}

// A burst-at-a-time host whose camera, full of another user's requests, refuses one of the
// module's requests while nothing of the module is in the camera: the submission that fills
// the camera is the last burst's first (made by an add) or its second (made by the first
// output's Start), on one camera thread or two. Once the other user's request has left, the
// camera calls Start, and the burst goes on to its end: every frame but the refused one is
// delivered, and none is left waiting or dropped.
struct RefusalCase {
  const char* name;
  std::vector<const char*> options;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedBurstTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBurstTest, TheCameraStartsItOnceItHasRoom) {
  std::vector<const char*> args = {"zelk-reprocess-sim",
                                   "--bursts",
                                   "2",
                                   "--burst-size",
                                   "4",
                                   "--fps",
                                   "0",
                                   "--width",
                                   "64",
                                   "--height",
                                   "48",
                                   "--camera-queue",
                                   "1",
                                   "--out",
                                   "",
                                   "--quiet"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;

  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_EQ(report.counts.submits_refused_full, 1u);
  EXPECT_EQ(LogCount(report, "Start: Failed to submit reprocess request."), 1u);
  EXPECT_EQ(report.counts.starts_after_refusal, 1u);
  EXPECT_EQ(report.buffers.outputs_delivered, 7u);
  EXPECT_EQ(report.buffers.inputs_dropped, 0u);
  EXPECT_EQ(report.counts.bursts_timed_out, 0u);
  ExpectEveryInputAccountedFor(report);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedBurstTest,
    ::testing::Values(RefusalCase{"FirstOfTheBurst", {"--fill-camera", "1@4"}},
                      RefusalCase{"SecondOfTheBurst", {"--fill-camera", "1@5"}},
                      RefusalCase{"FirstOfTheBurstTwoCameraThreads",
                                  {"--fill-camera", "1@4", "--camera-threads", "2"}}),
    [](const auto& named) { return std::string(named.param.name); });

// A refusal while a request of the module is still to be delivered needs no Start from the
// camera: that output's own Start carries the burst on. Here the third request's output comes
// twice, and the copy's Start is refused, the original still holding the camera's one slot.
TEST(ScenarioTest, RefusalWithTheModulesRequestInTheCameraOwesNoStart) {
  const std::vector<const char*> args = {
      "zelk-reprocess-sim", "--bursts", "1",     "--fps", "0",       "--width",        "64",
      "--height",           "48",       "--out", "",      "--quiet", "--camera-queue", "1",
      "--duplicate-output", "1@2"};
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_EQ(report.counts.submits_refused_full, 1u);
  EXPECT_EQ(report.counts.starts_after_refusal, 0u);
  EXPECT_EQ(LogCount(report, "Start: Buffer is not ready or no more buffers"), 1u);
}

// The moment a host hands the next burst over. The module ends a burst inside the
// reprocess_cb of its last output, after the client's DeliverBuffers: a host that hands over
// on the client's give-back of that output, from inside DeliverBuffers, loses the halves that
// go in before the end, and a frame whose result alone went in never pairs; the account names
// each. A host that waits until that reprocess_cb has returned and the camera is idle loses
// nothing.
class HandOverTest : public ::testing::TestWithParam<const char*> {
 protected:
  static ScenarioReport Run(std::vector<const char*> extra) {
    std::vector<const char*> args = HandOverArgs(GetParam());
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCommandLine(args).report;
  }
};

TEST_P(HandOverTest, OnTheGiveBackTheAccountNamesEveryClearedHalf) {
  const ScenarioReport report = Run({"--hand-over-on-give-back"});
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  const BufferTotals& b = report.buffers;
  ExpectEveryInputAccountedFor(report);
  // Each frame is delivered or dropped, its result with its buffer.
  EXPECT_EQ(b.outputs_delivered + b.inputs_dropped, 24u);
  EXPECT_EQ(b.results_dropped, b.inputs_dropped);
  uint64_t by_rule = 0;
  for (uint64_t count : b.dropped_by_rule) by_rule += count;
  EXPECT_EQ(by_rule, b.inputs_dropped);
  // Each result cleared without its buffer leaves that buffer unpaired, until Delete.
  EXPECT_EQ(b.dropped_by_rule[static_cast<size_t>(DropRule::kResultCleared)],
            b.results_cleared_alone);
}

TEST_P(HandOverTest, AfterTheLastReprocessCallbackReturnedNothingIsLost) {
  for (const std::vector<const char*>& mode :
       {std::vector<const char*>{}, std::vector<const char*>{"--reproducible"}}) {
    const ScenarioReport report = Run(mode);
    EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
    EXPECT_EQ(report.buffers.outputs_delivered, 24u);
    EXPECT_EQ(report.buffers.inputs_dropped, 0u);
    EXPECT_EQ(report.buffers.results_dropped, 0u);
    EXPECT_EQ(report.buffers.bursts_shifted, 0u);
    EXPECT_EQ(report.counts.bursts_completed, 6u);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HandOverTest, ::testing::Values("1", "2", "3", "4", "5"),
                         [](const auto& seed) { return std::string("Seed") + seed.param; });

// Across seeds the give-back hand-over clears buffers and, on its own, results.
TEST(HandOverOnGiveBackTest, ClearsBuffersAndResultsAlone) {
  uint64_t results_alone = 0;
  uint64_t buffers = 0;
  for (const char* seed : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
    std::vector<const char*> args = HandOverArgs(seed);
    args.push_back("--hand-over-on-give-back");
    const CommandLineRun run = RunCommandLine(args);
    const ScenarioReport& report = run.report;
    results_alone += report.buffers.results_cleared_alone;
    buffers += report.buffers.dropped_by_rule[static_cast<size_t>(DropRule::kAtBurstEnd)];
  }
  EXPECT_GT(results_alone, 0u);
  EXPECT_GT(buffers, 0u);
}

// The give-back hand-over needs a burst to end before the next goes in, and goes on without
// starting over.
TEST(HandOverOnGiveBackTest, RefusedBesideContinuousOrReproducible) {
  for (const char* other : {"--continuous", "--reproducible", "--recover-shifts"}) {
    const ParsedCommandLine parsed =
        ParseCommandLineOf({"zelk-reprocess-sim", "--hand-over-on-give-back", other});
    EXPECT_EQ(parsed.status, kBadArguments) << other;
  }
  EXPECT_FALSE(
      ParseCommandLineOf({"zelk-reprocess-sim", "--hand-over-on-give-back"}).status.has_value());
}

// A run that cannot write its pictures stops before the module with exit status 4.
TEST(ScenarioTest, UnwritablePictureFolderFailsTheRun) {
  ScenarioConfig config = SmallScenario();
  config.output_folder = "/proc/zelk-sim-cannot-exist";
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_EQ(report.ExitStatus(), kOutputFailed);
  ASSERT_EQ(report.output_errors.size(), 1u);
  EXPECT_NE(report.output_errors[0].find("cannot create /proc/zelk-sim-cannot-exist"),
            std::string::npos);
  EXPECT_EQ(report.counts.frames_captured, 0u);
}

TEST(ScenarioTest, UnwritableTimelineFailsTheRun) {
  ScenarioConfig config = SmallScenario();
  config.trace_path = "/proc/zelk-sim-cannot-exist/timeline.json";
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_EQ(report.ExitStatus(), kOutputFailed);
  EXPECT_EQ(report.output_errors,
            (std::vector<std::string>{
                "cannot write the timeline to /proc/zelk-sim-cannot-exist/timeline.json"}));
  EXPECT_TRUE(report.trace_path.empty());
}

// A run that never configured the module checked nothing, and its summary says so.
TEST(ScenarioTest, SummaryOfAnUnconfiguredRunClaimsNoContract) {
  ScenarioConfig config = SmallScenario();
  config.bursts = 1;
  config.trace_path = "/proc/zelk-sim-cannot-exist/timeline.json";
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  std::ostringstream summary;
  PrintSummary(config, report, summary);
  EXPECT_NE(summary.str().find("1 burst of 4 frames"), std::string::npos) << summary.str();
  EXPECT_NE(summary.str().find("contract: not checked (the module was never configured)"),
            std::string::npos)
      << summary.str();
  EXPECT_EQ(summary.str().find("contract: kept"), std::string::npos) << summary.str();
}

// A recovery whose Delete fails twice leaves the module configured, so a Create would be
// refused: the host goes on with that module, whose outputs after the failed Delete are its
// own, and its teardown Delete starts at the stream that failed.
class FailingRecoveryDeleteTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FailingRecoveryDeleteTest, TheRunGoesOnWithTheStillConfiguredModule) {
  const ParsedCommandLine parsed = ParseCommandLineOf(FailingRecoveryDeleteArgs(GetParam()));
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  const ScenarioReport report = RunUntilARecoveryDeleteFails(parsed.config, 5);
  EXPECT_TRUE(report.configured);
  EXPECT_EQ(LogCount(report, "Create: Failed: Already configured."), 0u);
  ExpectAFailedRecoveryDeleteThenGoodOnes(report);
  EXPECT_TRUE(report.streams_left.empty());
  EXPECT_EQ(report.counts.recoveries, report.delete_statuses.size() - 3);
  EXPECT_EQ(std::count_if(report.events.begin(), report.events.end(),
                          [](const std::string& event) {
                            return event.find(
                                       "Delete failed twice; the run goes on with the "
                                       "module still configured") != std::string::npos;
                          }),
            1)
      << "no module burst shifted in 5 runs";
  ExpectEveryInputAccountedFor(report);
  std::ostringstream summary;
  PrintSummary(parsed.config, report, summary);
  EXPECT_NE(summary.str().find("\ncontract: kept ("), std::string::npos) << summary.str();
  EXPECT_EQ(summary.str().find("never configured"), std::string::npos) << summary.str();
}

// Seeds whose first module burst shifts, with the first recovery's Delete failing twice.
INSTANTIATE_TEST_SUITE_P(Seeds, FailingRecoveryDeleteTest, ::testing::Values("1", "3"),
                         [](const auto& seed) { return std::string("Seed") + seed.param; });

// A recovery whose Create fails after a Delete that succeeded stops the run: the module was
// configured and its contract checked, but it could not be configured again.
TEST(ScenarioTest, FailedCreateOfARecoverySaysTheModuleCouldNotBeConfiguredAgain) {
  const std::vector<const char*> args = RecoveringRunArgs({"--fail-create", "1@2"});
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;
  ASSERT_EQ(report.create_statuses.size(), 2u);
  EXPECT_LT(report.create_statuses[1], 0);
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_TRUE(report.configured);
  EXPECT_EQ(report.ExitStatus(), kNotConfigured);
  EXPECT_EQ(report.configure_failure, "Create failed with " +
                                          std::to_string(report.create_statuses[1]) +
                                          " after the Delete of a recovery");
  std::ostringstream summary;
  PrintSummary(run.config, report, summary);
  EXPECT_NE(summary.str().find("\ncontract: kept ("), std::string::npos) << summary.str();
  EXPECT_EQ(summary.str().find("never configured"), std::string::npos) << summary.str();
}

// A pair the camera's formats map does not offer is refused by the module before any stream.
TEST(ScenarioTest, UnofferedFormatPairLeavesTheModuleUnconfigured) {
  ScenarioConfig config = SmallScenario();
  config.input_format = HAL_PIXEL_FORMAT_BLOB;
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_FALSE(report.configured);
  EXPECT_EQ(report.ExitStatus(), 3);
  // Asked once: a pair the camera does not offer cannot succeed a second time.
  EXPECT_EQ(report.create_statuses, (std::vector<int32_t>{-22}));
  EXPECT_EQ(report.counts.frames_captured, 0u);
  EXPECT_EQ(report.module_log.at("Create: Failed: Wrong input parameters."), 1u);
  EXPECT_EQ(report.configure_failure,
            "the camera does not offer BLOB -> BLOB (it offers YUV_420_888 -> BLOB, YUV_420_888 "
            "-> YUV_420_888); Create refused it with -22");
}

}  // namespace
}  // namespace zelk::sim::testing

namespace zelk::sim::testing {
namespace {

// The account as the summary prints it, without the one line that real time decides.
std::string AccountOf(const ScenarioConfig& config) {
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  std::ostringstream printed;
  PrintAccount(config, report, printed);
  std::istringstream lines(printed.str());
  std::string account;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("latency") == std::string::npos) account += line + "\n";
  }
  return account;
}

// With every fault a rate and a camera that refuses when full, the threads' timing decides
// which calls a rate strikes and which requests the camera refuses, unless the host and the
// camera go in lockstep.
ScenarioConfig ReproducibleMix(uint64_t seed) {
  ScenarioConfig config = SmallScenario();
  config.bursts = 12;
  config.seed = seed;
  config.reproducible = true;
  config.camera.queue_limit = 1;
  config.faults.refuse_submit = FaultSpec{0, 0, 0.05};
  config.faults.lose_result = FaultSpec{0, 0, 0.05};
  config.faults.fail_return = FaultSpec{0, 0, 0.1};
  config.faults.duplicate_result = FaultSpec{0, 0, 0.2};
  config.faults.lose_output = FaultSpec{0, 0, 0.05};
  config.faults.duplicate_output = FaultSpec{0, 0, 0.05};
  config.stall_timeout_ms = kFaultStallMs;
  return config;
}

TEST(ReproducibleTest, TheSeedAloneDecidesTheAccount) {
  const std::string first = AccountOf(ReproducibleMix(7));
  EXPECT_NE(first.find("contract: kept"), std::string::npos) << first;
  for (int run = 0; run < 3; ++run) EXPECT_EQ(AccountOf(ReproducibleMix(7)), first);
  EXPECT_NE(AccountOf(ReproducibleMix(8)), first) << "another seed, the same run";
}

}  // namespace
}  // namespace zelk::sim::testing
