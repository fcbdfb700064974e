// The account from several threads at once, as the host's capture, result, camera and client
// threads call it. Each step of a frame's life runs on four threads together while a fifth
// reads the verdicts, so that under ThreadSanitizer any member touched outside the account's
// lock shows as a race, and in any build a lost update shows in the totals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/HostBuffer.h"
#include "sim/report/BufferAccount.h"

namespace zelk::sim::testing {
namespace {

using ::testing::Each;
using ::testing::EndsWith;
using ::testing::IsEmpty;

constexpr int32_t kOutputStream = 101;
constexpr uint32_t kWriters = 4;
constexpr uint32_t kFrames = 160;  // a multiple of kWriters
constexpr uint32_t kBurstSize = 4;
constexpr int32_t kOutputIdBase = 10000;

int64_t TimestampOf(uint32_t frame) { return 1000 * int64_t{frame}; }
zelk::StreamBuffer InputOf(uint32_t frame) {
  return MakeHostBuffer(static_cast<int32_t>(frame), kSensorStreamId, TimestampOf(frame), frame);
}
zelk::StreamBuffer OutputOf(uint32_t frame) {
  return MakeHostBuffer(kOutputIdBase + static_cast<int32_t>(frame), kOutputStream,
                        TimestampOf(frame), frame);
}

// Runs `step` for every frame, the frames shared out among kWriters threads, while two
// readers ask for the verdicts until they are done: one the whole ones, one only the small ones
// in a tight loop, so that it never synchronises with the writers through another call.
class Phases {
 public:
  explicit Phases(BufferAccount& account) : account_(account) {}

  void Run(const std::function<void(uint32_t frame)>& step) {
    WhileReading([&] {
      std::vector<std::thread> writers;
      for (uint32_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&step, w] {
          for (uint32_t frame = 1 + w; frame <= kFrames; frame += kWriters) step(frame);
        });
      }
      for (std::thread& writer : writers) writer.join();
    });
  }

  // One thread changes the module's life while the readers run.
  void RunAlone(const std::function<void()>& step) {
    WhileReading([&] { std::thread(step).join(); });
  }

 private:
  void WhileReading(const std::function<void()>& write) {
    std::atomic<bool> done{false};
    std::thread verdicts([&] {
      while (!done.load()) {
        reads_ += account_.Totals().inputs_created + account_.Breaches().size() +
                  account_.Hazards().size();
      }
    });
    std::thread flags([&] {
      while (!done.load()) bare_reads_ += account_.ReturnsSoFar() + account_.IsModuleDeleted();
    });
    write();
    done.store(true);
    verdicts.join();
    flags.join();
  }

  BufferAccount& account_;
  uint64_t reads_ = 0;  // keeps the reads from being optimised away
  uint64_t bare_reads_ = 0;
};

TEST(BufferAccountThreadsTest, EveryCallFromManyThreadsKeepsTheAccountWhole) {
  BufferAccount account(kSensorStreamId, kBurstSize);
  account.ModuleCreated();
  Phases phases(account);
  // The frames' lives, step by step, each step on every thread at once.
  phases.Run(
      [&](uint32_t f) { account.Captured(InputOf(f), f, (f + kBurstSize - 1) / kBurstSize); });
  phases.Run([&](uint32_t f) { account.HandedToModule(InputOf(f).buffer_id); });
  phases.Run([&](uint32_t f) { account.ResultHanded(TimestampOf(f)); });
  phases.Run([&](uint32_t f) { account.Submitted(TimestampOf(f)); });
  phases.Run([&](uint32_t f) { account.InModule(InputOf(f).buffer_id); });
  phases.Run([&](uint32_t f) { account.ResultLost(TimestampOf(kFrames + f)); });
  phases.Run(
      [&](uint32_t f) { account.Fetched(TimestampOf(f), InputOf(f), account.ReturnsSoFar()); });
  phases.Run([&](uint32_t f) { account.GivenBack(InputOf(f)); });
  phases.Run([&](uint32_t f) { account.Returned(InputOf(f), kSensorStreamId, 0); });
  phases.Run([&](uint32_t f) { account.OutputMade(OutputOf(f), TimestampOf(f)); });
  phases.Run([&](uint32_t f) {
    account.OutputArriving(OutputOf(f).buffer_id);
    EXPECT_THAT(account.OutputPassed(), IsEmpty());
  });
  phases.Run([&](uint32_t f) { account.DeliveredToClient(OutputOf(f).buffer_id); });
  phases.Run([&](uint32_t f) { account.Returned(OutputOf(f), kOutputStream, 0); });
  phases.Run([&](uint32_t f) { account.KeptByCamera(OutputOf(f).buffer_id); });
  // The module's life, changed while the verdicts are read.
  phases.RunAlone([&] {
    for (int i = 0; i < 50; ++i) {
      account.DeleteStarting();
      account.DeleteFailed();
    }
    for (int i = 0; i < 50; ++i) {
      account.DeleteStarting();
      for (int again = 0; again < 3; ++again) account.ModuleDeleted();
      account.ModuleCreated();
    }
    account.DeleteStarting();
    account.ModuleDeleted();
  });
  phases.Run([&](uint32_t f) { account.CallAfterDelete("call " + std::to_string(f)); });
  phases.RunAlone([&] { account.ModuleCreated(); });

  const std::vector<std::string> breaches = account.Breaches();
  ASSERT_EQ(breaches.size(), 65u);
  EXPECT_THAT(std::vector<std::string>(breaches.begin(), breaches.end() - 1),
              Each(EndsWith(" after Delete")));
  EXPECT_EQ(breaches.back(), "... and " + std::to_string(kFrames - 64) + " more like the above");
  const BufferTotals totals = account.Totals();
  EXPECT_EQ(totals.inputs_created, kFrames);
  EXPECT_EQ(totals.inputs_handed, kFrames);
  EXPECT_EQ(totals.inputs_fetched, kFrames);
  EXPECT_EQ(totals.inputs_given_back, kFrames);
  EXPECT_EQ(totals.inputs_returned, kFrames);
  EXPECT_EQ(totals.inputs_dropped, 0u);
  EXPECT_EQ(totals.requests_checked, kFrames);
  EXPECT_EQ(totals.inputs_mismatched + totals.outputs_mismatched + totals.early_returns, 0u);
  EXPECT_EQ(totals.outputs_handed, kFrames);
  EXPECT_EQ(totals.outputs_delivered, kFrames);
  EXPECT_EQ(totals.outputs_returned, kFrames);
  EXPECT_EQ(totals.outputs_kept_by_camera, kFrames);
  EXPECT_EQ(totals.returns_by_stream,
            (std::map<int32_t, uint64_t>{{kSensorStreamId, kFrames}, {kOutputStream, kFrames}}));
  // Outputs of several threads may pass one burst end before it is taken, so the count of
  // burst ends is only bounded.
  EXPECT_GE(totals.bursts_ended, 1u);
  EXPECT_LE(totals.bursts_ended, kFrames / kBurstSize);
}

}  // namespace
}  // namespace zelk::sim::testing
