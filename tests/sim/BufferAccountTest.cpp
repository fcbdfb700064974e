// The account's verdicts: each breach of the module's side of the contract is caught, each
// drop is put down to its rule, shifted bursts are reported as hazards, and the module's
// documented behaviour is not taken for a breach. The faults are planted as the sequences of
// host-side events that a faulty module causes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/camera/HostBuffer.h"
#include "sim/report/BufferAccount.h"
#include "tests/support/TestData.h"

namespace zelk::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int32_t kOutputStream = 101;
constexpr uint32_t kBurstSize = 2;

int64_t TimestampOf(uint32_t frame) { return 1000 * int64_t{frame}; }

// Frame k (from 1) has input buffer id k - 1, so that frame 1's buffer carries id 0 as a real
// host's may; outputs take ids from 100.
zelk::StreamBuffer InputOf(uint32_t frame) {
  return MakeHostBuffer(static_cast<int32_t>(frame) - 1, kSensorStreamId, TimestampOf(frame),
                        frame);
}

zelk::StreamBuffer OutputOf(uint32_t frame, int32_t id) {
  return MakeHostBuffer(id, kOutputStream, TimestampOf(frame), frame);
}

// Frames 1..4 captured in bursts of two, each handed over whole.
struct Host {
  BufferAccount account{kSensorStreamId, kBurstSize};

  Host() {
    account.ModuleCreated();
    for (uint32_t frame = 1; frame <= 4; ++frame) {
      account.Captured(InputOf(frame), frame, (frame + 1) / 2);
    }
  }
  void Hand(uint32_t frame) {
    account.HandedToModule(InputOf(frame).buffer_id);
    account.InModule(InputOf(frame).buffer_id);
    Result(frame);
  }
  // `frame`'s result handed over, and taken in by the module.
  void Result(uint32_t frame) {
    account.ResultHanded(TimestampOf(frame));
    account.ResultInModule(TimestampOf(frame));
  }
  // The request for `frame` is served with `fetched` and given back.
  void Serve(uint32_t frame, const zelk::StreamBuffer& fetched) {
    account.Submitted(TimestampOf(frame));
    account.Fetched(TimestampOf(frame), fetched, account.ReturnsSoFar());
    account.GivenBack(fetched);
  }
  void Return(const zelk::StreamBuffer& input) { account.Returned(input, kSensorStreamId, 0); }
  // The output of `frame`'s request goes through reprocess_cb and back.
  void Output(uint32_t frame, int32_t id) {
    const zelk::StreamBuffer output = OutputOf(frame, id);
    account.OutputMade(output, TimestampOf(frame));
    account.OutputArriving(id);
    account.DeliveredToClient(id);
    account.OutputPassed();
    account.Returned(output, kOutputStream, 0);
  }
  // A frame handed over whole, its request served with its own buffer, and the buffer back.
  void Reprocess(uint32_t frame) {
    Hand(frame);
    Serve(frame, InputOf(frame));
    Return(InputOf(frame));
  }
  // The host deletes the module's streams, and the Delete succeeds.
  void Delete() {
    account.DeleteStarting();
    account.ModuleDeleted();
  }
  // The host deletes the module's streams, and the Delete fails.
  void FailedDelete() {
    account.DeleteStarting();
    account.DeleteFailed();
  }
  // A frame as the module should take it through.
  void Clean(uint32_t frame) {
    Reprocess(frame);
    Output(frame, 100 + static_cast<int32_t>(frame));
  }
  // The output of `frame`'s request, as `id`, ends the burst: with `inside_delivery` it is
  // delivered to a client, whose DeliverBuffers runs that; without, no client is registered.
  // Returns the inputs the burst end dropped; the output is given back after.
  std::vector<int32_t> EndBurst(uint32_t frame, int32_t id,
                                const std::function<void()>& inside_delivery = nullptr) {
    const zelk::StreamBuffer last = OutputOf(frame, id);
    account.OutputMade(last, TimestampOf(frame));
    account.OutputArriving(id);
    if (inside_delivery) {
      account.DeliveredToClient(id);
      inside_delivery();
      account.DeliveryReturning();
    }
    std::vector<int32_t> dropped = account.OutputPassed();
    account.Returned(last, kOutputStream, 0);
    return dropped;
  }
};

uint64_t DroppedBy(const BufferTotals& totals, DropRule rule) {
  return totals.dropped_by_rule[static_cast<size_t>(rule)];
}

// The account saw no breach, and counts frames 3 and 4 dropped, buffers and results.
void ExpectNoBreachAndFrames3And4Dropped(const BufferAccount& account) {
  EXPECT_THAT(account.Breaches(), IsEmpty());
  EXPECT_THAT(account.DroppedInputs(),
              ElementsAre(std::pair{InputOf(3).buffer_id, TimestampOf(3)},
                          std::pair{InputOf(4).buffer_id, TimestampOf(4)}));
  EXPECT_THAT(account.DroppedResults(), ElementsAre(TimestampOf(3), TimestampOf(4)));
}

struct BreachCase {
  const char* name;
  std::function<void(Host&)> run;
  const char* breach;  // nullptr: no breach
};

void PrintTo(const BreachCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BreachCase>& BreachCases() {
  static const std::vector<BreachCase> cases = {
      {"CleanBursts",
       [](Host& h) {
         for (uint32_t frame = 1; frame <= 4; ++frame) h.Clean(frame);
       },
       nullptr},
      // A burst end that empties the queue: frame 2's request is served with frame 3's buffer.
      {"RequestServedWithAnotherFramesBuffer",
       [](Host& h) {
         h.Hand(2);
         h.Hand(3);
         h.Serve(2, InputOf(3));
         h.Return(InputOf(3));
       },
       "the request for frame 2 fetched buffer 2 of frame 3, not its own frame's buffer"},
      // Two results with one timestamp: the request is served with an all-zero buffer.
      {"RequestServedWithTheAllZeroBuffer",
       [](Host& h) {
         h.Hand(1);
         h.Serve(1, zelk::StreamBuffer{});
       },
       "the request for frame 1 fetched buffer 0 of timestamp 0, not its own frame's buffer"},
      {"RequestServedWithTheEmptyBufferWhileConfigured",
       [](Host& h) {
         h.Hand(1);
         h.Serve(1, zelk::testing::ModuleEmptyBuffer());
       },
       "the request for frame 1 was handed the empty buffer"},
      // ... and its give-back sends the host an all-zero record it never handed in.
      {"AllZeroRecordReturned",
       [](Host& h) { h.account.Returned(zelk::StreamBuffer{}, kSensorStreamId, 0); },
       "foreign record returned to stream 1: buffer 0 with timestamp 0"},
      // A burst end that returns an input the camera is still working on.
      {"InputReturnedWhileTheCameraHoldsIt",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
         h.Return(InputOf(1));
       },
       "input buffer 0 returned while the camera held it"},
      // The same, with the return made on another thread while the fetch was on its way back.
      {"ReturnRacingTheFetch",
       [](Host& h) {
         h.Hand(3);
         h.account.Submitted(TimestampOf(3));
         const uint64_t before_fetch = h.account.ReturnsSoFar();
         h.Return(InputOf(3));
         h.account.Fetched(TimestampOf(3), InputOf(3), before_fetch);
       },
       "input buffer 2 returned while the camera held it"},
      {"InputReturnedTwice",
       [](Host& h) {
         h.Clean(1);
         h.Return(InputOf(1));
       },
       "buffer 0 returned 2 times"},
      // The same buffer handed over twice before its result: returned as replaced at once,
      // then fetched and returned again at its give-back.
      {"SameBufferHandedTwiceReturnedAtOnceAndAtItsGiveBack",
       [](Host& h) {
         h.Hand(1);
         h.Hand(1);
         h.Return(InputOf(1));
         h.Serve(1, InputOf(1));
         h.Return(InputOf(1));
       },
       "buffer 0 returned 2 times"},
      // A burst paired from inside a failing Delete that nothing submits.
      {"BurstPairedDuringAFailedDeleteLeftUnsubmitted",
       [](Host& h) {
         h.account.DeleteStarting();
         h.Hand(1);
         h.Hand(2);
         h.account.DeleteFailed();
       },
       "stall: frames 1,2, paired during a failed Delete, make a whole burst"},
      {"WholeBurstUnsubmittedAfterTheRun",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
       },
       "stall: frames 1,2 make a whole burst, and the configured module left them unsubmitted"},
      // A refused request whose buffer the module keeps without a return.
      {"SubmittedFrameNeverReturned",
       [](Host& h) {
         h.Hand(2);
         h.account.Submitted(TimestampOf(2));
       },
       "input buffer 1 of frame 2 was submitted and never returned"},
      // An output delivered with no client registered, neither handed on nor returned.
      {"OutputNeverReturned",
       [](Host& h) {
         h.account.OutputMade(OutputOf(1, 100), TimestampOf(1));
         h.account.OutputArriving(100);
         h.account.OutputPassed();
       },
       "output buffer 100 never returned"},
      {"OutputShowsAnotherFrame",
       [](Host& h) { h.account.OutputMade(OutputOf(3, 100), TimestampOf(2)); },
       "output buffer 100 shows frame 3, but its request is for frame 2"},
      {"InputReturnedToTheOutputStream",
       [](Host& h) {
         h.Hand(1);
         h.account.Returned(InputOf(1), kOutputStream, 0);
       },
       "input buffer 0 returned to stream 101, not 1"},
      {"FetchAfterReturn",
       [](Host& h) {
         h.Clean(1);
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
       },
       "fetch of buffer 0 after its return"},
      {"SubmissionAfterDelete",
       [](Host& h) {
         h.account.ModuleDeleted();
         h.account.CallAfterDelete("SubmitReprocRequest");
       },
       "SubmitReprocRequest after Delete"},
      {"OutputForARequestOfNoCapturedFrame",
       [](Host& h) { h.account.OutputMade(OutputOf(1, 100), 999); },
       "output buffer 100 shows frame 1, but its request is for frame 0"},
      {"WrongBufferForARequestOfNoCapturedFrame",
       [](Host& h) {
         h.Hand(1);
         h.account.Fetched(999, InputOf(1), h.account.ReturnsSoFar());
       },
       "the request for frame 0 fetched buffer 0 of frame 1"},
      // A fetch made right after the buffer's return, and one between two returns of it: the
      // first return decides.
      {"FetchRightAfterItsReturn",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.Return(InputOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
       },
       "fetch of buffer 0 after its return"},
      {"FetchTakenBetweenTwoReturns",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.Return(InputOf(1));
         const uint64_t before = h.account.ReturnsSoFar();
         h.Return(InputOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), before);
       },
       "fetch of buffer 0 after its return"},
      // The give-back of an empty buffer says nothing about the real input the camera holds.
      {"EmptyGiveBackLeavesTheHeldInputHeld",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
         h.account.GivenBack(zelk::testing::ModuleEmptyBuffer());
         h.Return(InputOf(1));
       },
       "input buffer 0 returned while the camera held it"},
      {"FetchedInputNeverReturned",
       [](Host& h) {
         h.Hand(1);
         h.Serve(1, InputOf(1));
       },
       "input buffer 0 fetched and never returned"},
      {"InputReturnedAfterDelete",
       [](Host& h) {
         h.Hand(1);
         h.Delete();
         h.Return(InputOf(1));
       },
       "input buffer 0 returned after Delete"},
      {"OutputDeliveredAfterDelete",
       [](Host& h) {
         h.account.ModuleDeleted();
         h.account.DeliveredToClient(100);
       },
       "DeliverBuffers of buffer 100 after Delete"},
      // A Delete that failed and one that then succeeded: only the second ends the module's
      // outputs.
      {"OutputDeliveredAfterAFailedAndASuccessfulDelete",
       [](Host& h) {
         h.FailedDelete();
         h.account.DeliveredToClient(100);
         h.Delete();
         h.account.DeliveredToClient(101);
       },
       "DeliverBuffers of buffer 101 after Delete"},
      // Only the request whose own input a failed Delete returned unfetched may fetch the
      // empty buffer after it.
      {"EmptyFetchForAnotherRequestAfterAFailedDelete",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
         h.account.Submitted(TimestampOf(1));
         h.account.DeleteStarting();
         h.Return(InputOf(1));
         h.account.DeleteFailed();
         h.account.Submitted(TimestampOf(2));
         h.account.Fetched(TimestampOf(2), zelk::testing::ModuleEmptyBuffer(), 0);
       },
       "the request for frame 2 was handed the empty buffer"},
      {"EmptyFetchAfterAFailedDeleteReturnedTheFetchedInput",
       [](Host& h) {
         h.Hand(1);
         h.Serve(1, InputOf(1));
         h.account.DeleteStarting();
         h.Return(InputOf(1));
         h.account.DeleteFailed();
         h.account.Fetched(TimestampOf(1), zelk::testing::ModuleEmptyBuffer(), 0);
       },
       "the request for frame 1 was handed the empty buffer"},
      {"OneRecordFetchedTwice",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
       },
       "buffer 0 fetched again"},
      {"FetchOfABufferNeverHandedOver",
       [](Host& h) {
         h.account.Submitted(TimestampOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
       },
       "fetch of buffer 0, which was never queued"},
      // Frame 3 was ready when frame 2's output ended the burst: the module dropped it.
      {"FetchOfABufferDroppedAtABurstEnd",
       [](Host& h) {
         for (uint32_t frame = 1; frame <= 3; ++frame) h.Hand(frame);
         h.Serve(1, InputOf(1));
         h.Serve(2, InputOf(2));
         h.Output(1, 101);
         h.Output(2, 102);
         h.account.Fetched(TimestampOf(3), InputOf(3), h.account.ReturnsSoFar());
       },
       "fetch of buffer 2, which was dropped at a burst end"},
      // Wrong streams on either side of the right one.
      {"InputReturnedToAStreamBelowItsOwn",
       [](Host& h) {
         h.Hand(1);
         h.account.Returned(InputOf(1), kSensorStreamId - 1, 0);
       },
       "input buffer 0 returned to stream 0, not 1"},
      {"OutputReturnedToAStreamBelowItsOwn",
       [](Host& h) {
         h.account.OutputMade(OutputOf(1, 100), TimestampOf(1));
         h.account.OutputArriving(100);
         h.account.Returned(OutputOf(1, 100), kSensorStreamId, 0);
       },
       "output buffer 100 returned to stream 1, not 101"},
      // The module's design, not breaches: an input returned at Delete while the camera was
      // halted with it, an empty fetch after Delete, a refused return, unpaired frames dropped.
      {"InputReturnedAtDelete",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.account.Fetched(TimestampOf(1), InputOf(1), h.account.ReturnsSoFar());
         h.account.DeleteStarting();
         h.Return(InputOf(1));
       },
       nullptr},
      {"EmptyFetchAfterDelete",
       [](Host& h) {
         h.account.DeleteStarting();
         h.account.Fetched(TimestampOf(1), zelk::testing::ModuleEmptyBuffer(), 0);
       },
       nullptr},
      // Requests that Delete cancels may come back with any picture: not judged.
      {"OutputsMadeDuringAndAfterDelete",
       [](Host& h) {
         h.account.DeleteStarting();
         h.account.OutputMade(OutputOf(3, 100), TimestampOf(2));
         h.account.ModuleDeleted();
         h.account.OutputMade(OutputOf(4, 101), TimestampOf(1));
       },
       nullptr},
      // Outputs go back to their pool after Delete as before: only inputs must not.
      {"OutputReturnedAfterDelete",
       [](Host& h) {
         h.account.OutputMade(OutputOf(1, 100), TimestampOf(1));
         h.account.OutputArriving(100);
         h.account.DeliveredToClient(100);
         h.Delete();
         h.account.Returned(OutputOf(1, 100), kOutputStream, 0);
       },
       nullptr},
      {"RefusedReturn",
       [](Host& h) {
         h.Hand(1);
         h.account.Returned(InputOf(1), kSensorStreamId, -5);
       },
       nullptr},
      {"UnpairedFrameDropped", [](Host& h) { h.account.HandedToModule(InputOf(1).buffer_id); },
       nullptr},
      // The same with the results in first and the buffers' Process returning during Delete:
      // the pairing is when the second half comes.
      {"BurstPairedByItsBuffersDuringAFailedDelete",
       [](Host& h) {
         h.account.ResultHanded(TimestampOf(1));
         h.account.ResultHanded(TimestampOf(2));
         h.account.DeleteStarting();
         for (uint32_t frame : {1u, 2u}) {
           h.account.HandedToModule(InputOf(frame).buffer_id);
           h.account.InModule(InputOf(frame).buffer_id);
         }
         h.account.DeleteFailed();
       },
       "stall: frames 1,2, paired during a failed Delete, make a whole burst"},
      // While Delete runs, a paired burst waiting for it is no stall.
      {"PairedBurstWhileDeleteRuns",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
         h.account.DeleteStarting();
       },
       nullptr},
      // Frames whose buffers are in but whose results are not are no burst yet.
      {"BuffersWithoutResultsAreNoStall",
       [](Host& h) {
         for (uint32_t frame : {1u, 2u}) {
           h.account.HandedToModule(InputOf(frame).buffer_id);
           h.account.InModule(InputOf(frame).buffer_id);
         }
       },
       nullptr},
      // A burst paired before a Delete that failed is not that Delete's stall.
      {"BurstPairedBeforeAFailedDelete",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
         h.FailedDelete();
         for (uint32_t frame : {1u, 2u}) {
           h.Serve(frame, InputOf(frame));
           h.Return(InputOf(frame));
         }
       },
       nullptr},
      // Once a Delete has failed, or a Delete and the next Create are done, the module is
      // judged as configured again: an empty fetch is a breach.
      {"EmptyFetchAfterAFailedDelete",
       [](Host& h) {
         h.FailedDelete();
         h.account.Fetched(TimestampOf(1), zelk::testing::ModuleEmptyBuffer(), 0);
       },
       "the request for frame 1 was handed the empty buffer"},
      {"EmptyFetchAfterDeleteAndCreate",
       [](Host& h) {
         h.Delete();
         h.account.ModuleCreated();
         h.account.Fetched(TimestampOf(1), zelk::testing::ModuleEmptyBuffer(), 0);
       },
       "the request for frame 1 was handed the empty buffer"},
      // A failed Delete after which the module starts the burst paired meanwhile.
      {"BurstPairedDuringAFailedDeleteStarts",
       [](Host& h) {
         h.account.DeleteStarting();
         h.Hand(1);
         h.Hand(2);
         h.Serve(1, InputOf(1));
         h.Return(InputOf(1));
         h.account.DeleteFailed();
         h.Delete();
       },
       nullptr},
      // A request the camera kept through a failed Delete fetches the empty buffer in place of
      // the input that Delete returned, and its output shows no frame.
      {"EmptyFetchAndOutputForARequestWhoseInputAFailedDeleteReturned",
       [](Host& h) {
         h.Hand(1);
         h.account.Submitted(TimestampOf(1));
         h.account.DeleteStarting();
         h.Return(InputOf(1));
         h.account.DeleteFailed();
         h.account.Fetched(TimestampOf(1), zelk::testing::ModuleEmptyBuffer(), 0);
         zelk::StreamBuffer output = MakeHostBuffer(100, kOutputStream, TimestampOf(1), 0);
         MarkNoInput(output);
         h.account.OutputMade(output, TimestampOf(1));
         h.account.OutputArriving(100);
         h.account.DeliveredToClient(100);
         h.account.Returned(output, kOutputStream, 0);
       },
       nullptr},
      // The frames a failed Delete dropped as it began are no stall of the configured module.
      {"WholeBurstDroppedByAFailedDelete",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
         h.FailedDelete();
       },
       nullptr},
      // Less than a burst left over, and a whole burst that a Delete dropped.
      {"HalfABurstUnsubmittedAfterTheRun", [](Host& h) { h.Hand(1); }, nullptr},
      {"WholeBurstDroppedByDeleteThenCreate",
       [](Host& h) {
         h.Hand(1);
         h.Hand(2);
         h.Delete();
         h.account.ModuleCreated();
       },
       nullptr},
  };
  return cases;
}

class BufferAccountBreachTest : public ::testing::TestWithParam<BreachCase> {};

TEST_P(BufferAccountBreachTest, JudgesTheRun) {
  Host host;
  GetParam().run(host);
  if (GetParam().breach == nullptr) {
    EXPECT_THAT(host.account.Breaches(), IsEmpty());
  } else {
    EXPECT_THAT(host.account.Breaches(), ::testing::Contains(HasSubstr(GetParam().breach)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferAccountBreachTest, ::testing::ValuesIn(BreachCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// Breaches seen as they happen are listed up to a limit; the rest are still counted.
TEST(BufferAccountTest, BreachesBeyondTheListedOnesAreCounted) {
  BufferAccount account(kSensorStreamId, kBurstSize);
  for (int32_t id = 1000; id < 1070; ++id) {
    account.Returned(MakeHostBuffer(id, kSensorStreamId, 1, 1), kSensorStreamId, 0);
  }
  const std::vector<std::string> breaches = account.Breaches();
  ASSERT_EQ(breaches.size(), 65u);
  EXPECT_THAT(breaches.front(), HasSubstr("foreign record returned to stream 1: buffer 1000"));
  EXPECT_EQ(breaches.back(), "... and 6 more like the above");
}

// A record with a real buffer's id but other bytes is not that buffer.
TEST(BufferAccountTest, ARecordIsTheHostsOnlyIfEveryByteMatches) {
  Host host;
  host.Hand(1);
  zelk::StreamBuffer altered = InputOf(1);
  altered.timestamp += 1;
  host.account.Returned(altered, kSensorStreamId, 0);
  EXPECT_THAT(host.account.Breaches(),
              ElementsAre(HasSubstr("foreign record returned to stream 1: buffer 0 with timestamp "
                                    "1001")));
  EXPECT_EQ(host.account.Totals().foreign_records, 1u);
}

// Burst ends drop the frames no request took; each drop is put down to its rule.
TEST(BufferAccountTest, DropsAreNamedByTheirRule) {
  BufferAccount account(kSensorStreamId, kBurstSize);
  account.ModuleCreated();
  for (uint32_t frame = 1; frame <= 6; ++frame) {
    account.Captured(InputOf(frame), frame, (frame + 1) / 2);
  }
  auto serve = [&](uint32_t frame, int32_t output_id) {
    account.Submitted(TimestampOf(frame));
    account.Fetched(TimestampOf(frame), InputOf(frame), account.ReturnsSoFar());
    account.GivenBack(InputOf(frame));
    account.Returned(InputOf(frame), kSensorStreamId, 0);
    account.OutputMade(OutputOf(frame, output_id), TimestampOf(frame));
    account.OutputArriving(output_id);
    std::vector<int32_t> dropped = account.OutputPassed();
    account.Returned(OutputOf(frame, output_id), kOutputStream, 0);
    return dropped;
  };
  auto hand = [&](uint32_t frame) {
    account.HandedToModule(InputOf(frame).buffer_id);
    account.InModule(InputOf(frame).buffer_id);
  };
  for (uint32_t frame : {1u, 2u, 3u}) hand(frame);
  account.ResultHanded(TimestampOf(1));
  account.ResultHanded(TimestampOf(2));
  account.ResultHanded(TimestampOf(3));
  EXPECT_THAT(serve(1, 100), IsEmpty());
  EXPECT_THAT(serve(2, 101), ElementsAre(InputOf(3).buffer_id));  // frame 3 was ready

  hand(4);  // its result is lost
  account.ResultLost(TimestampOf(4));
  account.DeleteStarting();
  account.ModuleDeleted();
  hand(5);  // while the module has no streams
  account.ModuleCreated();
  hand(6);  // pending when the run ends

  const BufferTotals totals = account.Totals();
  EXPECT_EQ(totals.inputs_dropped, 4u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kAtBurstEnd), 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kNeverPaired), 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kBetweenDeleteAndCreate), 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kAtDelete), 1u);
  EXPECT_EQ(totals.bursts_ended, 1u);
  EXPECT_EQ(totals.bursts_shifted, 0u);
  EXPECT_THAT(account.Breaches(), IsEmpty());
}

// A lost output makes the module's burst take the next frame: a hazard, with the frames that
// moved, not a breach. A duplicated output does the same with one frame twice.
TEST(BufferAccountTest, ShiftedBurstsAreReportedWithTheFramesThatMoved) {
  Host host;
  for (uint32_t frame = 1; frame <= 4; ++frame) host.Hand(frame);
  for (uint32_t frame : {1u, 2u, 3u, 4u}) {
    host.Serve(frame, InputOf(frame));
    host.Return(InputOf(frame));
  }
  host.Output(1, 100);  // frame 2's output is lost
  host.Output(3, 103);
  host.Output(4, 104);
  host.Output(4, 105);  // delivered twice

  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  EXPECT_THAT(
      host.account.Hazards(),
      ElementsAre("module burst 1 held frames 1,3, not captured burst 1 (1,2); moved in: 3; "
                  "moved out: 2",
                  "module burst 2 held frames 4,4, not captured burst 2 (3,4); moved out: 3; a "
                  "frame came twice",
                  "captured burst 1 abandoned: frames 2 got no output"));
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.bursts_ended, 2u);
  EXPECT_EQ(totals.bursts_shifted, 2u);
  EXPECT_EQ(totals.bursts_abandoned, 1u);
}

// A burst end drops the frames paired and not yet submitted, and only those: a further part
// of a result that comes after its frame's request does not make the frame droppable again.
TEST(BufferAccountTest, ABurstEndDropsOnlyFramesPairedAndNotYetSubmitted) {
  Host host;
  for (uint32_t frame = 1; frame <= 3; ++frame) host.Hand(frame);
  host.account.Submitted(TimestampOf(3));
  host.account.ResultHanded(TimestampOf(3));  // a late part of frame 3's result
  host.Serve(1, InputOf(1));
  host.Return(InputOf(1));
  host.Output(1, 101);
  EXPECT_THAT(host.EndBurst(3, 103), ElementsAre(InputOf(2).buffer_id));
  host.account.Fetched(TimestampOf(3), InputOf(3), host.account.ReturnsSoFar());
  host.account.GivenBack(InputOf(3));
  host.Return(InputOf(3));

  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.inputs_dropped, 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kAtBurstEnd), 1u);
}

// The module clears a burst's leftovers after the client's DeliverBuffers of its last output:
// halves handed over from inside that delivery are cleared with them. A result cleared without
// its buffer leaves the buffer that comes later unpaired, and the account says so.
TEST(BufferAccountTest, HalvesHandedOverInsideTheLastDeliveryAreCleared) {
  Host host;
  host.Clean(1);
  host.Reprocess(2);
  const zelk::StreamBuffer last = OutputOf(2, 102);
  host.account.OutputMade(last, TimestampOf(2));
  host.account.OutputArriving(102);
  EXPECT_TRUE(host.account.OutputEndsBurst());
  host.account.DeliveredToClient(102);
  // From inside DeliverBuffers: frame 3's result alone, and frame 4 whole.
  host.Result(3);
  host.Hand(4);
  host.account.DeliveryReturning();
  EXPECT_THAT(host.account.OutputPassed(), ElementsAre(InputOf(4).buffer_id));
  EXPECT_FALSE(host.account.OutputEndsBurst());
  host.account.Returned(last, kOutputStream, 0);
  // Frame 3's buffer comes once the delivery is over: nothing pairs it.
  host.account.HandedToModule(InputOf(3).buffer_id);
  host.account.InModule(InputOf(3).buffer_id);
  host.Delete();

  ExpectNoBreachAndFrames3And4Dropped(host.account);
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(DroppedBy(totals, DropRule::kAtBurstEnd), 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kResultCleared), 1u);
  EXPECT_EQ(totals.results_dropped, 2u);
  EXPECT_EQ(totals.results_cleared_alone, 1u);
}

// Two frames whose results alone a burst end cleared are no whole burst waiting to be
// submitted: their buffers never pair. A part of a result that comes once its frame is paired
// opens an entry of its own, which the module drops even though the frame is reprocessed.
TEST(BufferAccountTest, ResultsClearedAloneAreNoStallAndLatePartsAreDropped) {
  Host host;
  host.Hand(1);
  host.account.ResultHanded(TimestampOf(1));  // a part after pairing
  host.Serve(1, InputOf(1));
  host.Return(InputOf(1));
  host.Output(1, 101);
  host.Reprocess(2);
  const auto inside_delivery = [&] {
    for (uint32_t frame = 3; frame <= 4; ++frame) {
      host.Result(frame);
    }
  };
  EXPECT_THAT(host.EndBurst(2, 102, inside_delivery), IsEmpty());
  for (uint32_t frame = 3; frame <= 4; ++frame) {
    host.account.HandedToModule(InputOf(frame).buffer_id);
    host.account.InModule(InputOf(frame).buffer_id);
  }

  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  EXPECT_THAT(host.account.DroppedResults(),
              ElementsAre(TimestampOf(1), TimestampOf(3), TimestampOf(4)));
  EXPECT_EQ(host.account.Totals().results_cleared_alone, 2u);
}

// A result that comes after a burst end cleared the frame's earlier one opens a new entry,
// which the frame's buffer pairs with: the frame is paired like any other (here Delete drops
// it), and the cleared result counts as dropped besides. A result for a frame the sensor
// never captured changes nothing.
TEST(BufferAccountTest, AResultAfterTheClearingPairsWithTheBuffer) {
  Host host;
  host.Clean(1);
  host.Reprocess(2);
  const auto inside_delivery = [&] { host.Result(3); };
  EXPECT_THAT(host.EndBurst(2, 102, inside_delivery), IsEmpty());
  host.account.ResultHanded(77);  // no frame of the run has this timestamp
  host.account.ResultInModule(77);
  host.Hand(3);  // its buffer, then its result again: they pair
  host.Hand(4);
  // A module that then left both unsubmitted would stall a host that waits for them.
  EXPECT_THAT(host.account.Breaches(),
              ElementsAre("stall: frames 3,4 make a whole burst, and the configured module left "
                          "them unsubmitted"));
  host.Delete();

  ExpectNoBreachAndFrames3And4Dropped(host.account);
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.results_cleared_alone, 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kAtDelete), 2u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kResultCleared), 0u);
}

// A burst end drops only what the module surely held at its last output: a frame whose
// Process had not returned yet, or that a request already took, is not taken for dropped.
TEST(BufferAccountTest, ABurstEndSparesFramesStillOnTheirWayIn) {
  Host host;
  host.Hand(1);
  host.Hand(2);
  host.account.HandedToModule(InputOf(3).buffer_id);  // Process of frame 3 still running
  host.account.ResultHanded(TimestampOf(3));
  host.Hand(4);  // fetched before its submission was recorded
  host.account.Fetched(TimestampOf(4), InputOf(4), host.account.ReturnsSoFar());
  host.Serve(1, InputOf(1));
  host.Return(InputOf(1));
  host.Serve(2, InputOf(2));
  host.Return(InputOf(2));
  host.Output(1, 101);
  EXPECT_THAT(host.EndBurst(2, 102), IsEmpty());
  host.account.InModule(InputOf(3).buffer_id);
  host.Serve(3, InputOf(3));
  host.Return(InputOf(3));
  host.account.Submitted(TimestampOf(4));
  host.account.GivenBack(InputOf(4));
  host.Return(InputOf(4));
  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  EXPECT_EQ(host.account.Totals().inputs_dropped, 0u);
}

// Each breach seen as it happens is counted in the totals too.
TEST(BufferAccountTest, MismatchesAreCounted) {
  Host host;
  host.account.OutputMade(OutputOf(3, 100), TimestampOf(2));
  host.Hand(1);
  host.Serve(1, InputOf(2));  // another frame's buffer
  host.account.Fetched(TimestampOf(2), zelk::testing::ModuleEmptyBuffer(), 0);
  host.account.Fetched(TimestampOf(4), InputOf(4), host.account.ReturnsSoFar());  // never handed
  host.Hand(3);  // returned while the camera holds it, and returned as the fetch comes back
  host.account.Submitted(TimestampOf(3));
  host.account.Fetched(TimestampOf(3), InputOf(3), host.account.ReturnsSoFar());
  host.Return(InputOf(3));
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.outputs_mismatched, 1u);
  EXPECT_EQ(totals.inputs_mismatched, 2u);
  EXPECT_EQ(totals.empty_fetches, 1u);
  EXPECT_EQ(totals.requests_checked, 3u);
  EXPECT_EQ(totals.early_returns, 1u);
  EXPECT_EQ(totals.inputs_fetched, 1u);  // frame 3's: the others were never handed over
}

// A return racing the fetch that hands the buffer to the camera counts as early too.
TEST(BufferAccountTest, AReturnRacingItsFetchIsCounted) {
  Host host;
  host.Hand(2);
  host.account.Submitted(TimestampOf(2));
  const uint64_t before_fetch = host.account.ReturnsSoFar();
  host.Return(InputOf(2));
  host.account.Fetched(TimestampOf(2), InputOf(2), before_fetch);
  EXPECT_EQ(host.account.Totals().early_returns, 1u);
}

// A burst's frames are compared as sets: captured and delivered out of order they still make
// no hazard; a hazard names only what moved, and a burst of no captured frame names burst 0.
TEST(BufferAccountTest, BurstHazardsNameOnlyWhatMoved) {
  BufferAccount account(kSensorStreamId, kBurstSize);
  account.ModuleCreated();
  account.Captured(InputOf(2), 2, 1);
  account.Captured(InputOf(1), 1, 1);
  account.Captured(InputOf(3), 3, 2);
  auto output = [&](uint32_t frame, int32_t id, int64_t request_timestamp) {
    account.OutputMade(OutputOf(frame, id), request_timestamp);
    account.OutputArriving(id);
    account.OutputPassed();
  };
  output(2, 100, TimestampOf(2));
  output(1, 101, TimestampOf(1));
  EXPECT_THAT(account.Hazards(), ::testing::Not(::testing::Contains(HasSubstr("module burst"))));
  output(3, 102, TimestampOf(3));
  output(3, 103, TimestampOf(3));
  output(5, 104, 999);
  output(5, 105, 999);
  EXPECT_THAT(account.Hazards(),
              ::testing::IsSupersetOf(
                  {"module burst 2 held frames 3,3, not captured burst 2 (3); a frame came twice",
                   "module burst 3 held frames 0,0, not captured burst 0 (); moved in: 0; a frame "
                   "came twice"}));
}

// With bursts of one frame a single paired frame left unsubmitted is a stall, but not one
// that a Delete dropped, however recently it came in.
TEST(BufferAccountTest, StallsWithBurstsOfOneFrame) {
  for (const bool deleted : {false, true}) {
    BufferAccount account(kSensorStreamId, 1);
    account.ModuleCreated();
    account.Captured(InputOf(1), 1, 1);
    account.HandedToModule(InputOf(1).buffer_id);
    account.InModule(InputOf(1).buffer_id);
    account.ResultHanded(TimestampOf(1));
    if (deleted) {
      account.DeleteStarting();
      account.ModuleDeleted();
      account.ModuleCreated();
      EXPECT_THAT(account.Breaches(), IsEmpty());
    } else {
      EXPECT_THAT(account.Breaches(),
                  ElementsAre("stall: frames 1 make a whole burst, and the configured module left "
                              "them unsubmitted"));
    }
  }
}

// A burst cut short by Delete does not carry its frames into the next configuration's first.
TEST(BufferAccountTest, ABurstStartsAfreshAfterCreate) {
  Host host;
  host.Clean(1);
  host.Delete();
  host.account.ModuleCreated();
  host.Clean(3);
  host.Clean(4);
  EXPECT_THAT(host.account.Hazards(),
              ::testing::Not(::testing::Contains(HasSubstr("module burst"))));
  EXPECT_EQ(host.account.Totals().bursts_ended, 1u);
}

// Shifted bursts are listed up to a limit; the rest are counted.
TEST(BufferAccountTest, HazardsBeyondTheListedOnesAreCounted) {
  BufferAccount account(kSensorStreamId, 1);
  account.ModuleCreated();
  constexpr uint32_t kFramesCaptured = 66;  // in bursts of two; the last frame gets no output
  for (uint32_t frame = 1; frame <= kFramesCaptured; ++frame) {
    account.Captured(InputOf(frame), frame, (frame + 1) / 2);
  }
  for (uint32_t frame = 1; frame < kFramesCaptured; ++frame) {
    const int32_t id = 1000 + static_cast<int32_t>(frame);
    account.OutputMade(OutputOf(frame, id), TimestampOf(frame));
    account.OutputArriving(id);
    account.OutputPassed();
  }
  const std::vector<std::string> hazards = account.Hazards();
  ASSERT_EQ(hazards.size(), 66u);
  EXPECT_THAT(hazards.front(), HasSubstr("module burst 1 held frames 1, not captured burst 1"));
  EXPECT_EQ(hazards[64], "... and 1 more shifted bursts");
  EXPECT_EQ(hazards[65], "captured burst 33 abandoned: frames 66 got no output");

  // Abandoned bursts are listed up to the same limit, and the rest counted.
  BufferAccount idle(kSensorStreamId, 1);
  for (uint32_t frame = 1; frame <= 70; ++frame) idle.Captured(InputOf(frame), frame, frame);
  const std::vector<std::string> abandoned = idle.Hazards();
  ASSERT_EQ(abandoned.size(), 65u);
  EXPECT_EQ(abandoned[63], "captured burst 64 abandoned: frames 64 got no output");
  EXPECT_EQ(abandoned[64], "... and 6 more abandoned captured bursts");
  // Exactly at the limit: nothing more to count.
  BufferAccount at_limit(kSensorStreamId, 1);
  for (uint32_t frame = 1; frame <= 64; ++frame) at_limit.Captured(InputOf(frame), frame, frame);
  EXPECT_EQ(at_limit.Hazards().size(), 64u);
}

TEST(BufferAccountTest, OneBreachBeyondTheListedOnesIsCounted) {
  BufferAccount account(kSensorStreamId, kBurstSize);
  for (int32_t id = 1000; id < 1065; ++id) {
    account.Returned(MakeHostBuffer(id, kSensorStreamId, 1, 1), kSensorStreamId, 0);
  }
  EXPECT_EQ(account.Breaches().back(), "... and 1 more like the above");
}

// The totals of buffers that went wrong: lost inputs (fetched, or submitted, and never
// returned), buffers returned twice, outputs returned without a client, abandoned bursts.
TEST(BufferAccountTest, TotalsCountWhatWentWrong) {
  Host host;
  host.account.Captured(InputOf(5), 5, 3);
  host.account.Captured(InputOf(6), 6, 3);
  host.Clean(1);
  host.Clean(2);
  host.Return(InputOf(1));  // a second return
  host.Hand(3);
  host.Serve(3, InputOf(3));  // fetched, never returned
  host.Hand(4);
  host.account.Submitted(TimestampOf(4));  // submitted, never returned
  host.Hand(6);
  host.account.Fetched(TimestampOf(6), InputOf(6), host.account.ReturnsSoFar());  // unsubmitted
  host.account.GivenBack(InputOf(6));
  // Outputs the module returned itself, having no client: three accepted, one refused.
  for (const auto& [id, status] :
       {std::pair{200, 0}, std::pair{201, -5}, std::pair{202, 0}, std::pair{203, 0}}) {
    host.account.OutputMade(OutputOf(5, id), TimestampOf(5));
    host.account.OutputArriving(id);
    host.account.Returned(OutputOf(5, id), kOutputStream, status);
  }
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.inputs_lost, 3u);
  EXPECT_EQ(totals.double_returns, 1u);
  EXPECT_EQ(totals.outputs_returned_without_client, 3u);
  EXPECT_EQ(totals.outputs_returned, 5u);
  EXPECT_EQ(totals.outputs_return_refused, 1u);
  EXPECT_EQ(totals.bursts_abandoned, 2u);  // bursts 2 and 3; burst 1 got all its outputs
}

// A burst end clears a result entry once: a part of the result still on its way in when it
// comes is taken as part of the cleared entry, and a part that comes after opens an entry of
// its own, which a later burst end clears only once it is surely in. That entry pairs with the
// frame's buffer, and the frame is reprocessed; the cleared result still counts as dropped.
TEST(BufferAccountTest, AResultEntryIsClearedOnceAndOnlyWhenSurelyIn) {
  Host host;
  host.Clean(1);
  host.Reprocess(2);
  const auto inside_delivery = [&] {
    host.Result(3);
    // A part, its AddResult still running.
    host.account.ResultHanded(TimestampOf(3));
  };
  EXPECT_THAT(host.EndBurst(2, 102, inside_delivery), IsEmpty());
  EXPECT_EQ(host.account.Totals().results_cleared_alone, 1u);
  host.account.ResultInModule(TimestampOf(3));
  host.account.ResultHanded(TimestampOf(3));  // after the clearing, its AddResult still running
  host.Reprocess(4);
  host.Output(4, 104);
  host.Output(4, 105);  // delivered twice: the second ends the burst
  host.account.ResultInModule(TimestampOf(3));
  host.account.HandedToModule(InputOf(3).buffer_id);
  host.account.InModule(InputOf(3).buffer_id);
  host.Serve(3, InputOf(3));
  host.Return(InputOf(3));
  host.Output(3, 103);
  host.Delete();

  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  EXPECT_THAT(host.account.DroppedInputs(), IsEmpty());
  EXPECT_THAT(host.account.DroppedResults(), ElementsAre(TimestampOf(3)));
  EXPECT_EQ(host.account.Totals().results_cleared_alone, 1u);
}

// With no client registered there is no DeliverBuffers: the clearing takes the halves in
// before the burst's last output arrived. A frame whose result was lost loses its buffer alone.
TEST(BufferAccountTest, WithoutADeliveryTheClearingTakesWhatWasInBeforeTheOutput) {
  Host host;
  host.Clean(1);
  host.Result(3);
  host.account.ResultLost(TimestampOf(4));
  host.account.HandedToModule(InputOf(4).buffer_id);
  host.account.InModule(InputOf(4).buffer_id);
  host.Reprocess(2);
  EXPECT_THAT(host.EndBurst(2, 102), ElementsAre(InputOf(4).buffer_id));
  host.account.HandedToModule(InputOf(3).buffer_id);
  host.account.InModule(InputOf(3).buffer_id);
  host.Delete();

  EXPECT_THAT(host.account.Breaches(), IsEmpty());
  EXPECT_THAT(host.account.DroppedResults(), ElementsAre(TimestampOf(3)));
  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.results_cleared_alone, 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kNeverPaired), 1u);
  EXPECT_EQ(DroppedBy(totals, DropRule::kResultCleared), 1u);
}

TEST(BufferAccountTest, TotalsCountEachFate) {
  Host host;
  host.Clean(1);
  host.account.HandedToModule(InputOf(2).buffer_id);  // dropped
  host.Hand(3);
  host.account.Returned(InputOf(3), kSensorStreamId, -5);  // refused
  host.account.OutputMade(OutputOf(4, 104), TimestampOf(4));
  host.account.KeptByCamera(104);  // its request was cancelled before delivery
  host.account.DeleteStarting();
  host.account.Fetched(TimestampOf(4), zelk::testing::ModuleEmptyBuffer(), 0);

  const BufferTotals totals = host.account.Totals();
  EXPECT_EQ(totals.outputs_kept_by_camera, 1u);
  EXPECT_EQ(totals.inputs_created, 4u);
  EXPECT_EQ(totals.inputs_handed, 3u);
  EXPECT_EQ(totals.inputs_fetched, 1u);
  EXPECT_EQ(totals.inputs_returned, 1u);
  EXPECT_EQ(totals.inputs_return_refused, 1u);
  EXPECT_EQ(totals.inputs_dropped, 1u);
  EXPECT_EQ(totals.outputs_delivered, 1u);
  EXPECT_EQ(totals.outputs_returned, 1u);
  EXPECT_EQ(totals.empty_fetches, 1u);
  EXPECT_EQ(totals.requests_checked, 1u);
  EXPECT_EQ(totals.returns_by_stream, (std::map<int32_t, uint64_t>{{1, 2}, {101, 1}}));
}

}  // namespace
}  // namespace zelk::sim::testing
