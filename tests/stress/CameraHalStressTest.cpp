// The module under real concurrency: a threaded fake camera host, two capture threads (Process
// and AddResult, results shuffled and skewed against the buffers), the camera's threads, and a
// client that returns each output from a thread of its own, over many bursts and many
// Create/Delete cycles of one module. A watchdog turns a hang into a failure that prints where
// every thread waits.
//
// Environment:
//   ZELK_STRESS_FRAMES=100000      frames per test (default 5000, a few seconds in every build)
//   ZELK_STRESS_SEED=<n>           seed of every random choice (default 1; printed by each test)
//   ZELK_STRESS_CAMERA_THREADS=<n> camera threads serving requests, 1-4 (default 3)
//   ZELK_STRESS_WATCHDOG_SECONDS=<n>  no progress for this long fails the run (default 60)
// The full setting, under ThreadSanitizer:
//   ZELK_STRESS_FRAMES=100000 ctest --test-dir build/stress-tsan -R Stress --output-on-failure

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <camera/CameraMetadata.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/stress/BufferAccount.h"
#include "tests/stress/FrameFeeder.h"
#include "tests/stress/LogTally.h"
#include "tests/stress/ReturningClient.h"
#include "tests/stress/ThreadedCameraHost.h"
#include "tests/stress/Watchdog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestData.h"

namespace zelk::stress {
namespace {

using ::testing::IsEmpty;
using ::testing::IsSubsetOf;

constexpr int kReturnThreads = 3;
constexpr uint32_t kOutputArg = 9;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

class CameraHalStressTest : public ::testing::Test {
 protected:
  CameraHalStressTest() {
    std::printf("stress: seed %u, %" PRIu64 " frames, %" PRIu64
                " camera threads, watchdog %lld s\n",
                seed_, frames_, FromEnvironment("ZELK_STRESS_CAMERA_THREADS", 3),
                static_cast<long long>(Watchdog::TimeoutFromEnvironment().count()));
    hal_->SetCallbacks(client_);
  }

  void TearDown() override {
    if (!finished_) Finish();
  }

  uint32_t Uniform(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }

  void CreateModule(uint32_t burst_size) {
    const android::CameraMetadata meta = testing::MakeStaticMeta(testing::DefaultFormatsMap());
    Where("waiting for the output gate to Create");
    // output gate: no output callback while the module is configured.
    android::Mutex::Autolock gate(host_.OutputGate());
    Where("in Create");
    const int32_t id =
        hal_->Create(testing::kSourceStreamId, testing::MakeParam(testing::kYuv),
                     testing::MakeParam(testing::kBlob), kOutputArg, burst_size, &meta, nullptr);
    ASSERT_EQ(id, host_.LastOutputStream());
    ++cycles_;
  }

  void DeleteModule() {
    Where("waiting for the output gate to Delete");
    // output gate: no output callback while the module is torn down.
    android::Mutex::Autolock gate(host_.OutputGate());
    Where("in Delete");
    account_.SetTeardown(true);
    EXPECT_EQ(hal_->Delete(), 0);
    ++deletes_;
    account_.SetTeardown(false);
  }

  // A Delete whose first stream deletion fails: the module stays configured and the camera
  // keeps the requests it holds.
  void FailingDelete() {
    Where("waiting for the output gate to Delete");
    // output gate: no output callback while the module is torn down.
    android::Mutex::Autolock gate(host_.OutputGate());
    Where("in a failing Delete");
    host_.FailNextDeletion();
    EXPECT_EQ(hal_->Delete(), -22);
    ++deletes_;
  }

  // Lets the feeder hand over what it has and the camera serve it, then deletes the module.
  void DeleteOnceIdle() {
    feeder_.WaitDone();
    host_.WaitIdle();
    DeleteModule();
  }

  // Hands over one burst and waits until its last output callback has returned: frames of the
  // next burst that reached the module before the end of this one would be dropped.
  void RunSequencedBurst(uint32_t burst_size) {
    const uint64_t target = host_.OutputCallbacks() + burst_size;
    feeder_.Feed(burst_size);
    host_.WaitForOutputCallbacks(target);
    feeder_.WaitDone();
    fed_ += burst_size;
    ++bursts_;
  }

  // Registers the client if `registered` is false and clears it otherwise, and flips the flag.
  void ToggleClient(bool& registered) {
    Where("waiting for the output gate to change the client");
    // output gate: no output is being delivered while the client changes.
    android::Mutex::Autolock gate(host_.OutputGate());
    registered = !registered;
    if (registered) {
      hal_->SetCallbacks(client_);
    } else {
      hal_->ClearCallbacks();
    }
  }

  // Quiets every thread, deletes the module and takes back every output from the client.
  void Finish() {
    finished_ = true;
    DeleteOnceIdle();
    host_.WaitIdle();
    client_->WaitAllReturned();
    client_->Stop();
    hal_->ClearCallbacks();
  }

  // The balance that every run keeps, however the threads met.
  void ExpectBalanced() {
    uint64_t dropped = 0;
    EXPECT_THAT(account_.Check(&dropped), IsEmpty());
    dropped_ = dropped;
    const BufferAccount::Counters& account = account_.counters();
    const ThreadedCameraHost::Counters& camera = host_.counters();
    EXPECT_EQ(account.made.load(), fed_.load());
    EXPECT_EQ(account.handed.load(), fed_.load());
    // Every fetched input went back once; the rest went back unfetched or were dropped.
    EXPECT_EQ(account.inputs_returned.load() - account.inputs_returned_unfetched.load(),
              account.fetched.load());
    EXPECT_EQ(account.handed.load(), account.inputs_returned.load() + dropped);
    EXPECT_EQ(account.outputs_made.load(), account.outputs_delivered.load() +
                                               account.outputs_discarded.load() +
                                               account.outputs_returned_undelivered.load());
    EXPECT_EQ(account.outputs_returned.load(),
              account.outputs_delivered.load() + account.outputs_returned_undelivered.load());
    EXPECT_EQ(account.outputs_delivered.load() + account.outputs_returned_undelivered.load(),
              camera.output_callbacks.load());
    // Every request is served with its own frame's buffer.
    EXPECT_EQ(camera.mismatched_fetches.load(), 0u);
    EXPECT_EQ(camera.submitted.load(), camera.flushed.load() + camera.served.load());
    EXPECT_EQ(camera.served.load(), camera.abandoned.load() + account.outputs_made.load());
    EXPECT_EQ(account.empty_fetches.load(), log_.no_input_queued.load());
    EXPECT_EQ(camera.refused.load(), log_.submit_failed.load());
    EXPECT_EQ(camera.bad_calls.load(), 0u);
    EXPECT_EQ(client_->ReturnFailures(), 0u);
    EXPECT_EQ(log_.other.load(), 0u) << log_.FirstOther();
    ExpectCheckLines();
  }

  // The checking build names every buffer the module drops, and reports no breach but of the
  // rules the scenario breaks on purpose (BreaksOnPurpose); the normal build logs none of
  // these lines.
  void ExpectCheckLines() {
    EXPECT_THAT(log_.BreachedRules(), IsSubsetOf(breaks_on_purpose_));
    if (testing::CheckingBuildUnderTest()) {
      EXPECT_EQ(log_.check_drops.load(), dropped_);
      EXPECT_EQ(log_.check_counts.load(), deletes_.load());
    } else {
      EXPECT_EQ(log_.check_drops.load() + log_.check_counts.load() + log_.check_breaches.load(),
                0u);
    }
  }

  void PrintFigures(const char* test) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    std::printf("stress %s: %" PRIu64 " frames, %" PRIu64 " bursts, %" PRIu64
                " create/delete cycles, %" PRIu64 " dropped by the module, %.1f s\n",
                test, fed_.load(), bursts_.load(), cycles_.load(), dropped_, elapsed.count());
    Report(stdout);
  }

  void Report(std::FILE* out) const {
    std::fprintf(out, "  driver: fed %" PRIu64 ", bursts %" PRIu64 ", cycles %" PRIu64 "\n",
                 fed_.load(), bursts_.load(), cycles_.load());
    account_.Print(out);
    host_.Print(out);
    std::fprintf(out,
                 "  log: nothing ready %" PRIu64 ", no input queued %" PRIu64
                 ", wrong state %" PRIu64 ", submit failed %" PRIu64 ", other %" PRIu64 "\n",
                 log_.nothing_ready.load(), log_.no_input_queued.load(), log_.wrong_state.load(),
                 log_.submit_failed.load(), log_.other.load());
  }

  const uint32_t seed_ = static_cast<uint32_t>(FromEnvironment("ZELK_STRESS_SEED", 1));
  const uint64_t frames_ = FromEnvironment("ZELK_STRESS_FRAMES", 5000);
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mt19937 random_{seed_};
  // Atomic: the watchdog prints them.
  std::atomic<uint64_t> fed_{0};
  std::atomic<uint64_t> bursts_{0};
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> deletes_{0};
  uint64_t dropped_ = 0;
  bool finished_ = false;
  // The host rules the scenario breaks on purpose, by their names in the checking build's lines.
  std::set<std::string> breaks_on_purpose_;

  LogTally log_;
  BufferAccount account_{testing::kSourceStreamId};
  // Outlives the module, which holds it by plain pointer.
  ThreadedCameraHost host_{account_, seed_,
                           static_cast<int>(FromEnvironment("ZELK_STRESS_CAMERA_THREADS", 3))};
  android::sp<recorder::CameraHal> hal_ = new recorder::CameraHal(&host_);
  android::sp<ReturningClient> client_ =
      new ReturningClient(account_, hal_.get(), seed_ + 1, kReturnThreads);
  FrameFeeder feeder_{hal_.get(), account_, seed_ + 2};
  ThreadName driver_name_{"driver (test thread)"};
  // Declared last: it watches until everything above has been torn down in Finish().
  Watchdog watchdog_{Watchdog::TimeoutFromEnvironment(), [this](std::FILE* out) { Report(out); }};
};

// Bursts one after another, each started once the previous one's last output is through, over
// many Create/Delete cycles with random burst sizes. Nothing is dropped: every frame is fetched
// as its own request's input, returned once, and its output delivered and returned once.
TEST_F(CameraHalStressTest, SequencedBurstsAcrossCreateDeleteCycles) {
  // Delete does not wait for the camera's last give-back, which then finds nothing in flight.
  breaks_on_purpose_ = {"delete-with-inputs-fetched", "unknown-give-back"};
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(1, 8);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    for (uint32_t runs = Uniform(1, 12); runs > 0 && fed_ < frames_; --runs) {
      RunSequencedBurst(burst_size);
    }
    // The camera may still be giving back the last input while the module is deleted.
    DeleteModule();
  }
  Finish();
  ExpectBalanced();
  PrintFigures("sequenced");

  const BufferAccount::Counters& account = account_.counters();
  const ThreadedCameraHost::Counters& camera = host_.counters();
  EXPECT_EQ(dropped_, 0u);
  EXPECT_EQ(account.fetched.load(), fed_.load());
  EXPECT_EQ(account.empty_fetches.load(), 0u);
  EXPECT_EQ(account.outputs_delivered.load(), fed_.load());
  EXPECT_EQ(account.outputs_discarded.load(), 0u);
  EXPECT_EQ(camera.submitted.load(), fed_.load());
  EXPECT_EQ(camera.refused.load(), 0u);
  EXPECT_EQ(camera.flushed.load(), 0u);
  EXPECT_EQ(account.inputs_returned_unfetched.load(), 0u);
  // Each burst's last output finds nothing ready to submit, and nothing else fails.
  EXPECT_EQ(log_.nothing_ready.load(), bursts_.load());
  EXPECT_EQ(log_.wrong_state.load(), 0u);
}

// Several bursts' worth of frames reach the module while the first burst's outputs are held
// back, so each burst end drops the frames of the next one that were not yet submitted (by
// design). Some buffers are handed over twice in a row. The requests submitted across a burst
// end still fetch their own frames, and the account balances: each input goes back once.
TEST_F(CameraHalStressTest, OverlappingBurstsDropFramesAndStillBalance) {
  // Some buffers are handed over twice in a row, the second time after their frame paired.
  breaks_on_purpose_ = {"identity-still-held"};
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(2, 8);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    for (uint32_t runs = Uniform(1, 6); runs > 0 && fed_ < frames_; --runs) {
      const uint32_t frames = burst_size * Uniform(2, 4);
      {
        Where("waiting for the output gate to feed");
        // output gate: this batch is in the module before any of its outputs goes out.
        android::Mutex::Autolock gate(host_.OutputGate());
        feeder_.Feed(frames, 1, true);
        feeder_.WaitDone();
      }
      fed_ += frames;
      ++bursts_;
    }
    DeleteOnceIdle();
  }
  Finish();
  ExpectBalanced();
  PrintFigures("overlapping");

  // Every add with a burst's worth ready submits one more frame, so many requests are out at
  // each burst end; their inputs all went back (ExpectBalanced) after their own fetches.
  EXPECT_GT(host_.counters().submitted.load(), bursts_.load());
  EXPECT_EQ(account_.counters().inputs_returned_unfetched.load(), 0u);
  EXPECT_EQ(host_.counters().refused.load(), 0u);
  EXPECT_EQ(log_.wrong_state.load(), 0u);
}

// The sensor keeps capturing: the next burst's frames reach the module while a burst's last
// requests are in the camera, each result comes in two parts, and the client leaves and comes
// back now and then, kept apart from delivery by the output gate. Frames that miss a burst end
// are dropped, outputs that arrive without a client go back to the host, and every request
// is still served with its own frame's buffer.
TEST_F(CameraHalStressTest, ContinuousCaptureWithPartialResultsAndAClientThatComesAndGoes) {
  // Results in parts, and halves handed over while a burst's last output is delivered.
  breaks_on_purpose_ = {"result-after-pairing", "hand-over-during-burst-end"};
  bool registered = true;
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(2, 8);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    for (uint32_t runs = Uniform(2, 12); runs > 0 && fed_ < frames_; --runs) {
      const uint32_t frames = Uniform(1, 2 * burst_size);
      feeder_.Feed(frames, Uniform(1, 2));
      fed_ += frames;
      ++bursts_;
      if (Uniform(0, 3) == 0) ToggleClient(registered);
      for (uint32_t spins = Uniform(0, 256); spins > 0; --spins) std::this_thread::yield();
    }
    DeleteOnceIdle();
  }
  if (!registered) hal_->SetCallbacks(client_);
  Finish();
  ExpectBalanced();
  PrintFigures("continuous");

  const BufferAccount::Counters& account = account_.counters();
  EXPECT_GT(account.outputs_delivered.load(), 0u);
  EXPECT_GT(account.outputs_returned_undelivered.load(), 0u);
  EXPECT_EQ(host_.counters().refused.load(), 0u);
}

// A host that keeps every rule the checking build checks: one delivery at a time, the client
// changed only under the output gate, each result whole and once, distinct identities, and
// Delete only once the camera is idle, every fetched input given back. Bursts run one after
// another, with a client that comes and goes between them. The checking build reports no
// breach and drops nothing.
TEST_F(CameraHalStressTest, AHostThatKeepsEveryRuleSeesNoBreach) {
  bool registered = true;
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(1, 8);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    for (uint32_t runs = Uniform(1, 8); runs > 0 && fed_ < frames_; --runs) {
      RunSequencedBurst(burst_size);
      if (Uniform(0, 5) == 0) ToggleClient(registered);
    }
    DeleteOnceIdle();
  }
  if (!registered) hal_->SetCallbacks(client_);
  Finish();
  ExpectBalanced();
  PrintFigures("rule-keeping");
  EXPECT_EQ(dropped_, 0u);
  EXPECT_EQ(log_.check_breaches.load(), 0u);
}

// The camera holds several accepted requests, none fetched yet, when a Delete fails: the module
// has returned their inputs and stays configured. A burst handed over next is submitted behind
// them. Once the camera fetches again, each stale request gets the empty buffer and every later
// request its own frame; the camera's threads meet the module's as they come.
TEST_F(CameraHalStressTest, StaleRequestsAfterAFailedDeleteNeverFetchAnotherFrame) {
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(1, 6);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    RunSequencedBurst(burst_size);
    host_.WaitIdle();
    host_.HoldFetches(true);
    // Every add from the burst's worth on submits one more request: several wait unfetched.
    const uint32_t held = burst_size * Uniform(2, 3);
    feeder_.Feed(held);
    feeder_.WaitDone();
    FailingDelete();
    feeder_.Feed(burst_size);
    feeder_.WaitDone();
    host_.HoldFetches(false);
    fed_ += held + burst_size;
    DeleteOnceIdle();
  }
  Finish();
  ExpectBalanced();
  PrintFigures("failed Delete");
  EXPECT_GT(account_.counters().empty_fetches.load(), 0u);
  EXPECT_EQ(host_.counters().failed_deletions.load(), log_.delete_failed.load());
  EXPECT_GT(log_.delete_failed.load(), 0u);
  EXPECT_EQ(log_.check_breaches.load(), 0u);
}

// Process and AddResult race a Delete, which returns the buffers in flight while the adds go
// on; some sequenced bursts run between the cycles. The account balances.
TEST_F(CameraHalStressTest, AddsRacingDeleteStillBalance) {
  // Delete while the camera works: it still holds inputs, fetches for requests whose inputs
  // Delete returned, and gives back inputs that went back at Delete. The next frames are fed
  // while a burst's last output may be on its way.
  breaks_on_purpose_ = {"delete-with-inputs-fetched", "fetch-with-nothing-queued",
                        "unknown-give-back", "hand-over-during-burst-end"};
  while (fed_ < frames_) {
    const uint32_t burst_size = Uniform(1, 8);
    ASSERT_NO_FATAL_FAILURE(CreateModule(burst_size));
    for (uint32_t runs = Uniform(0, 3); runs > 0 && fed_ < frames_; --runs) {
      RunSequencedBurst(burst_size);
    }
    const uint32_t frames = burst_size * Uniform(1, 3);
    feeder_.Feed(frames);
    for (uint32_t spins = Uniform(0, 64); spins > 0; --spins) std::this_thread::yield();
    DeleteModule();
    feeder_.WaitDone();
    // Adds that ran on during and after the Delete leave paired frames behind (never a queued
    // input: the module stops submitting before it returns its inputs). A Delete of the idle
    // module drops them.
    DeleteModule();
    fed_ += frames;
  }
  Finish();
  ExpectBalanced();
  PrintFigures("racing Delete");
}

}  // namespace
}  // namespace zelk::stress
