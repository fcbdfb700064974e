// The checking build at the edges of its rules: each rule tried on a host that breaks it (one
// line) and on a host that keeps it (none), the calls it must report without aborting, the
// halves it names at a burst end, and the limits of its own bookkeeping (the window of late
// submissions, the depth of nested host calls, modules made and destroyed on many threads).

#include <pthread.h>
#include <unistd.h>

#include <android/log.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::SizeIs;
using ::testing::StartsWith;

// What the lines of one case say, rule by rule: the rule names in their order.
std::vector<std::string> RuleNames(const std::vector<LogLine>& breaches) {
  std::vector<std::string> names;
  for (const LogLine& line : breaches) {
    const std::string& text = line.message;
    names.push_back(text.substr(7, text.find(':') - 7));
  }
  return names;
}

// Polls until `done` holds, for at most ten seconds.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The milliseconds a line gives after `before`, or -1; at most a few seconds in these tests.
long MillisecondsAfter(const std::string& line, const std::string& before) {
  const size_t at = line.find(before);
  if (at == std::string::npos) return -1;
  const long ms = std::stol(line.substr(at + before.size()));
  EXPECT_LT(ms, 5000) << line;
  return ms;
}

class RuleEdgesTest : public HostChecksTest {
 protected:
  // The client runs `inside` from inside its DeliverBuffers of output `output_id`.
  void InsideDeliveryOf(int32_t output_id, const std::function<void()>& inside) {
    ON_CALL(*client, DeliverBuffers(_, _))
        .WillByDefault(Invoke([output_id, inside](zelk::StreamBuffer, zelk::StreamBuffer output) {
          if (output.buffer_id == output_id) inside();
        }));
  }
  // Serves every submitted request of a burst of one, so that nothing stays held.
  void SubmitAndServe(int64_t timestamp) {
    AddFrame(static_cast<int32_t>(timestamp), timestamp);
    ServeRequest(static_cast<int32_t>(1000 + timestamp));
  }
};

// The client is changed only once its DeliverBuffers has returned: from inside the submission
// that the output's Start makes, and from inside the burst end's give-back. The module no longer
// reads its client there.
TEST_F(RuleEdgesTest, AClientChangeAfterTheForwardedDeliveryIsNoBreach) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);  // submits frame 1
  ON_CALL(host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([this](auto...) {
    hal->ClearCallbacks();
    hal->SetCallbacks(client);
    return 0;
  }));
  ServeRequest(101);  // its Start submits frame 2
  ServeRequest(102);
  EXPECT_THAT(Breaches(), IsEmpty());
  // Inside the client's own call, the same change is a breach.
  InsideDeliveryOf(103, [this] { hal->ClearCallbacks(); });
  AddFrame(3, 300);
  AddFrame(4, 400);
  ServeRequest(103);
  ASSERT_THAT(Breaches(), SizeIs(1));
  EXPECT_THAT(Breaches()[0].message,
              StartsWith("breach client-change-during-delivery: the client was changed while an "
                         "output was being delivered; ClearCallbacks while thread "));
}

// A request the camera accepted keeps its claim to a fetch after a Delete that failed: the
// module stays configured and the camera still holds the request.
TEST_F(RuleEdgesTest, AFetchForARequestAFailedDeleteReturnedIsNoBreach) {
  Configure(1);
  AddFrame(1, 100);  // submitted, not fetched
  EXPECT_CALL(host, OnDeleteReprocStream(_, _)).WillOnce(Return(-19)).WillRepeatedly(Return(0));
  ASSERT_NE(hal->Delete(), 0);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_THAT(Breaches(), IsEmpty());
  // Once Delete has succeeded, no request of that configuration is left to fetch for.
  ASSERT_EQ(hal->Delete(), 0);
  host.FetchInput(input);
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("fetch-with-nothing-queued"));
}

// A successful Delete ends its configuration: the camera, not halted, fetches for a request
// whose queued input Delete returned, and gets the empty buffer.
TEST_F(RuleEdgesTest, AFetchAfterASuccessfulDeleteIsReported) {
  Configure(1);
  AddFrame(1, 100);  // submitted, not fetched
  ASSERT_EQ(hal->Delete(), 0);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("fetch-with-nothing-queued"));
}

// Delete's input return calls the host with buffer_lock_ held, on a module that is no longer
// configured: a Start or an output that does not end the burst from inside it takes no lock,
// so the normal build goes on. Reported, not aborted.
TEST_F(RuleEdgesTest, CallsThatTakeNoLockInsideDeletesInputReturnAreReportedNotAborted) {
  Configure(3);
  AddFrame(1, 100);
  AddFrame(2, 200);
  AddFrame(3, 300);  // submits frame 1, which the camera has not fetched
  bool once = false;
  ON_CALL(host, OnReturnHostBuffer(_, _)).WillByDefault(Invoke([this, &once](auto...) {
    if (once) return 0;
    once = true;
    EXPECT_NE(hal->Start(), 0);
    host.DeliverOutput(MakeBuffer(101, 0, kOutputStreamId));
    return 0;
  }));
  ASSERT_EQ(hal->Delete(), 0);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_THAT(RuleNames(breaches),
              ElementsAre("call-from-inside-host-call", "delete-or-create-during-delivery"));
  EXPECT_THAT(breaches[0].message,
              HasSubstr("Start called from inside ReturnHostBuffer, which the module made "
                        "holding buffer_lock_; Start takes no lock this time, so nothing waits"));
  EXPECT_THAT(breaches[1].message,
              HasSubstr("reprocess_cb of output buffer id 101 ts 0 stream 22 while Delete "
                        "returns the module's inputs"));
}

// Inside stream deletion, which the module makes holding config_lock_ alone, the calls that
// take buffer_lock_ or no lock go on: no breach.
TEST_F(RuleEdgesTest, CallsThatTakeNoConfigLockInsideStreamDeletionAreNoBreach) {
  Configure(2);
  ON_CALL(host, OnDeleteReprocStream(_, _)).WillByDefault(Invoke([this](auto...) {
    HandIn(7, 700);
    ResultFor(800);
    EXPECT_NE(hal->Start(), 0);
    return 0;
  }));
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(Breaches(), IsEmpty());
}

// Delete and Create from inside the client's DeliverBuffers: the contract forbids both while an
// output is being delivered (the old output is counted into the new burst).
TEST_F(RuleEdgesTest, DeleteAndCreateDuringADeliveryAreReported) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);
  InsideDeliveryOf(101, [this] {
    EXPECT_EQ(hal->Delete(), 0);
    CreateAgain(2);
  });
  ServeRequest(101);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_THAT(RuleNames(breaches), ElementsAre("delete-or-create-during-delivery"));
  EXPECT_EQ(breaches[0].priority, ANDROID_LOG_ERROR);
  EXPECT_THAT(breaches[0].message, HasSubstr("Delete while thread " + std::to_string(gettid()) +
                                             " delivers output buffer id 101 ts 0 stream 22"));
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message,
              StartsWith("counts at Delete: delete-or-create-during-delivery 2; "));
}

// An output delivered from inside another is reported, and the module still delivers the
// first: a Delete after the nested one has returned names the first output.
TEST_F(RuleEdgesTest, ADeleteAfterANestedOutputNamesTheOutputStillDelivered) {
  Configure(8);
  InsideDeliveryOf(1, [this] {
    host.DeliverOutput(MakeBuffer(2, 0, kOutputStreamId));
    EXPECT_EQ(hal->Delete(), 0);
  });
  host.DeliverOutput(MakeBuffer(1, 10, kOutputStreamId));
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_THAT(RuleNames(breaches),
              ElementsAre("concurrent-outputs", "delete-or-create-during-delivery"));
  EXPECT_THAT(breaches[1].message, HasSubstr("Delete while thread " + std::to_string(gettid()) +
                                             " delivers output buffer id 1 ts 10 stream 22"));
}

// A buffer of another stream under the identity of one the module holds is another buffer:
// the module lets the first one go. Only the same record again is a newer copy.
TEST_F(RuleEdgesTest, ABufferOfAnotherStreamUnderAHeldIdentityIsReported) {
  Configure(8);
  HandIn(5, 100, 0);
  HandIn(5, 100, 0);  // the same record again: no breach
  EXPECT_THAT(Breaches(), IsEmpty());
  HandIn(5, 100, 3);
  ASSERT_THAT(Breaches(), SizeIs(1));
  EXPECT_THAT(Breaches()[0].message,
              HasSubstr("Process of buffer id 5 ts 100 stream 3 while the module holds buffer "
                        "id 5 ts 100 stream 0 as a pending frame"));
}

// That buffer replaced the first for its frame: once its frame is served, its identity is free
// again, and handing it in for another frame is no further breach.
TEST_F(RuleEdgesTest, ABufferThatReplacedOneUnderItsIdentityFreesItOnceServed) {
  Configure(1);
  HandIn(5, 100, 0);
  HandIn(5, 100, 3);  // a breach; replaces the first
  ResultFor(100);     // pairs with it: submitted
  ServeRequest(101);
  HandIn(5, 200, 0);
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: identity-still-held 1; "));
}

// A pending buffer replaced by another for its frame goes back, and its identity is free; the
// identities of other pending buffers stay held.
TEST_F(RuleEdgesTest, AReplacedBufferFreesItsIdentityAndOnlyIts) {
  Configure(8);
  HandIn(0, 100, 2);  // pending
  HandIn(2, 200);
  HandIn(3, 200);  // replaces buffer 2, which goes back
  HandIn(2, 300);
  EXPECT_THAT(Breaches(), IsEmpty());
  HandIn(0, 400);
  ASSERT_THAT(RuleNames(Breaches()), ElementsAre("identity-still-held"));
  EXPECT_THAT(Breaches()[0].message,
              HasSubstr("; Process of buffer id 0 ts 400 stream 0 while the module holds buffer id "
                        "0 ts 100 stream 2 as a pending frame; "));
}

struct TwoFramesCase {
  const char* name;
  // Hands over the second frame with the first one's timestamp.
  std::function<void(HostChecksTest&)> second_frame;
};
void PrintTo(const TwoFramesCase& c, std::ostream* os) { *os << c.name; }

class DuplicateTimestampTest : public HostChecksTest,
                               public ::testing::WithParamInterface<TwoFramesCase> {};

// Two frames with one sensor timestamp are named as that, whichever half of the second comes
// first: not as a result sent twice.
TEST_P(DuplicateTimestampTest, TwoFramesWithOneTimestampAreNamedAsSuch) {
  Configure(8);
  AddFrame(1, 100);
  GetParam().second_frame(*this);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_FALSE(breaches.empty());
  const LogLine& line = breaches.back();
  EXPECT_EQ(line.priority, ANDROID_LOG_WARN);
  EXPECT_THAT(line.message,
              StartsWith("breach duplicate-timestamp: a buffer was handed in with the sensor "
                         "timestamp of a frame the module already paired; Process of buffer id "
                         "2 ts 100 stream 0, while the module holds buffer id 1 ts 100 stream 0 "
                         "for that timestamp as a paired frame"));
  for (const LogLine& other : breaches) {
    if (other.message.rfind("breach result-after-pairing", 0) != 0) continue;
    EXPECT_THAT(other.message, HasSubstr("or the result of another frame with that timestamp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, DuplicateTimestampTest,
                         ::testing::Values(TwoFramesCase{"BufferFirst",
                                                         [](HostChecksTest& test) {
                                                           test.AddFrame(2, 100);
                                                         }},
                                           TwoFramesCase{"ResultFirst",
                                                         [](HostChecksTest& test) {
                                                           test.ResultFor(100);
                                                           test.HandIn(2, 100);
                                                         }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The first frame already served (its input went back): the second is named beside a frame the
// module submitted lately, not one it holds.
TEST_F(RuleEdgesTest, ATimestampOfAFrameServedLatelyIsNamedAsSuch) {
  Configure(1);
  HandIn(1, 100, 4);
  ResultFor(100);
  ServeRequest(101);
  AddFrame(2, 100);
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("duplicate-timestamp"));
  EXPECT_THAT(
      Breaches()[0].message,
      HasSubstr("; Process of buffer id 2 ts 100 stream 0, while the module holds buffer "
                "id 1 ts 100 stream 4 for that timestamp as a frame it submitted lately; "));
}

// A result that comes after its frame paired waits in a pending frame: a further part of it is
// no further breach.
TEST_F(RuleEdgesTest, AFurtherPartOfALateResultIsNoFurtherBreach) {
  Configure(8);
  AddFrame(1, 100);
  ResultFor(100);  // late: its frame is paired
  ResultFor(100);  // a further part of it
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: result-after-pairing 1; "));
}

// Frames with distinct timestamps, and a pending buffer replaced by another one for its frame
// (which goes back at once, by the docs): no duplicate timestamp.
TEST_F(RuleEdgesTest, DistinctTimestampsAndAReplacedPendingBufferAreNoDuplicate) {
  Configure(8);
  AddFrame(1, 100);
  HandIn(2, 200);
  HandIn(3, 200);  // replaces buffer 2
  ResultFor(200);
  AddFrame(4, 300);
  EXPECT_THAT(Breaches(), IsEmpty());
}

// The buffer handed in again after its request's input went back: the module keeps the copy
// and drops it later, but the host has the buffer back already. Not "the host's again".
TEST_F(RuleEdgesTest, ARecordHandedInAgainAfterItsInputWentBackIsARepeatWhenDropped) {
  Configure(1);
  AddFrame(1, 100);  // submitted
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.GiveBackInput(input);  // the buffer is the host's again
  HandIn(1, 100);
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(Drops(), IsEmpty());
  EXPECT_THAT(LinesStartingWith("repeat dropped at delete: buffer id 1 ts 100 stream 0"),
              SizeIs(1));
}

// A half handed over from inside the burst's last output may be cleared by that burst end: a
// hand-over the reclaim recipe does not cover. Before that output, or after its reprocess_cb
// has returned, the same hand-over is no breach.
TEST_F(RuleEdgesTest, AHandOverDuringTheBurstsLastOutputIsReported) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);
  InsideDeliveryOf(101, [this] { HandIn(3, 300); });  // not the last output
  ServeRequest(101);
  EXPECT_THAT(Breaches(), IsEmpty());
  InsideDeliveryOf(102, [this] {
    HandIn(4, 400);
    ResultFor(500);
  });
  ServeRequest(102);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_THAT(RuleNames(breaches), ElementsAre("hand-over-during-burst-end"));
  EXPECT_EQ(breaches[0].priority, ANDROID_LOG_WARN);
  EXPECT_THAT(breaches[0].message,
              HasSubstr("Process of buffer id 4 ts 400 stream 0 while thread " +
                        std::to_string(gettid()) + " delivers the burst's last output"));
  // Both halves were cleared at that burst end, and each is named.
  EXPECT_THAT(Drops(), ElementsAre("drop burst-end: buffer id 3 ts 300 stream 0",
                                   "drop burst-end: buffer id 4 ts 400 stream 0",
                                   "drop burst-end: result ts 500"));
  HandIn(6, 600);  // after the burst end
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: hand-over-during-burst-end 2; "));
}

// A result the module clears is named like a buffer, at a burst end and at Delete.
TEST_F(RuleEdgesTest, EachClearedResultIsNamed) {
  Configure(1);
  ResultFor(400);
  AddFrame(1, 100);
  ServeRequest(101);
  ResultFor(700);
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(Drops(), ElementsAre("drop burst-end: result ts 400", "drop delete: result ts 700"));
  EXPECT_THAT(LastCounts().message, HasSubstr("dropped at burst end 0, dropped at Delete 0;"));
}

// Each drop line in full: the half, when the buffer is the host's again (at a burst end, once
// the reprocess_cb that ends it returns; at Delete, once Delete returns), the thread and the
// module.
TEST_F(RuleEdgesTest, EachDropLineSaysWhenTheBufferIsTheHostsAgain) {
  Configure(2);
  HandIn(3, 300);  // pending, a buffer
  AddFrame(1, 100);
  AddFrame(2, 200);
  ServeRequest(101);
  ServeRequest(102);  // the burst end drops buffer 3
  AddFrame(5, 500);   // ready at Delete
  ResultFor(700);     // pending at Delete, a result alone
  ASSERT_EQ(hal->Delete(), 0);
  char name[17] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  char module[32];
  std::snprintf(module, sizeof(module), "%p", static_cast<const void*>(hal.get()));
  const std::string tail = std::string("; thread ") + std::to_string(gettid()) + " \"" + name +
                           "\"; module " + module +
                           "; share/doc/zelk_camera_hal/integration.md \"What comes back, and what "
                           "is dropped\"";
  std::vector<std::string> lines;
  for (const LogLine& line : LinesStartingWith("drop ")) lines.push_back(line.message);
  EXPECT_THAT(
      lines, ElementsAre("drop burst-end: buffer id 3 ts 300 stream 0 is dropped without a return; "
                         "it is the host's again once this reprocess_cb returns" +
                             tail,
                         "drop delete: result ts 700 is dropped, whose buffer never came; a "
                         "buffer handed over for it later waits unpaired" +
                             tail,
                         "drop delete: buffer id 5 ts 500 stream 0 is dropped without a return; it "
                         "is the host's again once Delete returns" +
                             tail,
                         "drop delete: result ts 500 is dropped, with its frame's buffer" + tail));
}

struct WindowCase {
  const char* name;
  int64_t submissions;
  int64_t late_result;
  bool reported;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class LateResultWindowTest : public RuleEdgesTest,
                             public ::testing::WithParamInterface<WindowCase> {};

// The checks remember the module's last 64 submissions: a late part for the oldest of them is
// reported, one for a frame submitted before them is not seen, and a result for a frame never
// submitted is the first half of a new frame.
TEST_P(LateResultWindowTest, TheLast64SubmissionsAreRemembered) {
  const WindowCase& c = GetParam();
  Configure(1);
  for (int64_t ts = 1; ts <= c.submissions; ++ts) SubmitAndServe(ts);
  ResultFor(c.late_result);
  EXPECT_EQ(Breaches().size(), c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Window, LateResultWindowTest,
                         ::testing::Values(WindowCase{"OldestOf64", 64, 1, true},
                                           WindowCase{"NewestOf64", 64, 64, true},
                                           WindowCase{"BeforeTheLast64", 65, 1, false},
                                           WindowCase{"OldestOfTheLast64", 65, 2, true},
                                           WindowCase{"NeverSubmitted", 3, 4, false},
                                           WindowCase{"TimestampZeroNeverSubmitted", 3, 0, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Delete forgets the submissions of its configuration, whichever slots the next one reuses.
TEST_F(RuleEdgesTest, ASubmissionOfTheLastConfigurationIsForgotten) {
  Configure(1);
  SubmitAndServe(10);
  SubmitAndServe(20);
  ASSERT_EQ(hal->Delete(), 0);
  CreateAgain(1);
  SubmitAndServe(30);
  ResultFor(20);
  ResultFor(10);
  EXPECT_THAT(Breaches(), IsEmpty());
}

// A camera that answers in 100 ms, eleven times over (so across a second's boundary), is no
// blocking camera and no stuck one.
TEST_F(RuleEdgesTest, ACameraThatAnswersIn100MsIsNotReported) {
  Configure(1);
  ON_CALL(host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([](auto...) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }));
  for (int64_t ts = 1; ts <= 11; ++ts) SubmitAndServe(ts);
  EXPECT_THAT(Breaches(), IsEmpty());
}

struct SlowCallCase {
  const char* name;
  // The slow host call, as the line names it; null when it is no breach.
  const char* reported_call;
  // Its name in the recording.
  const char* call;
  // Makes the host's `call` sleep, then has the module make it once.
  std::function<void(RuleEdgesTest&, const std::function<int()>& call)> plant;
};
void PrintTo(const SlowCallCase& c, std::ostream* os) { *os << c.name; }

class SlowHostCallTest : public RuleEdgesTest,
                         public ::testing::WithParamInterface<SlowCallCase> {};

// The elapsed time the recording shows for the last event of host call `call`, or -1.
long long RecordedElapsed(const std::vector<LogLine>& lines, const std::string& call) {
  long long elapsed = -1;
  for (const LogLine& line : lines) {
    const std::string& text = line.message;
    if (text.rfind("zelk-rec:", 0) != 0) continue;
    const size_t at = text.find(" host-call " + call + " ");
    const size_t field = text.find(" elapsed ", at == std::string::npos ? text.size() : at);
    if (at != std::string::npos && field != std::string::npos) {
      elapsed = std::stoll(text.substr(field + 9));
    }
  }
  return elapsed;
}

// A call under buffer_lock_ that takes longer than 250 ms is a blocking camera: the line names
// the call, how long it took and the bound, and the recording how long it took. Under
// config_lock_ alone it blocks no camera thread, and the recording times it not.
TEST_P(SlowHostCallTest, OnlyACallUnderTheBufferLockIsABlockingCamera) {
  const SlowCallCase& c = GetParam();
  Configure(1);
  c.plant(*this, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    return 0;
  });
  const std::vector<LogLine> breaches = Breaches();
  hal->AddResult(nullptr);  // a breach, which dumps the recording (again)
  const long long elapsed_ns = RecordedElapsed(log.CheckLines(), c.call);
  if (c.reported_call == nullptr) {
    EXPECT_THAT(breaches, IsEmpty());
    EXPECT_EQ(elapsed_ns, 0);
    return;
  }
  EXPECT_GE(elapsed_ns, 290'000'000);
  EXPECT_LT(elapsed_ns, 5'000'000'000);
  ASSERT_THAT(RuleNames(breaches), ElementsAre("blocking-host-call"));
  const std::string& text = breaches[0].message;
  // Timed from the watchdog's looks, 25 ms apart.
  EXPECT_GE(MillisecondsAfter(text, std::string(c.reported_call) + " returned after "), 290);
  EXPECT_THAT(text, HasSubstr(" ms (bound 250 ms) with buffer_lock_ held; "));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SlowHostCallTest,
    ::testing::Values(SlowCallCase{"Submission", "SubmitReprocRequest", "SubmitReprocRequest",
                                   [](RuleEdgesTest& test, const std::function<int()>& call) {
                                     ON_CALL(test.host, OnSubmitReprocRequest(_, _, _))
                                         .WillByDefault(Invoke([call](auto...) { return call(); }));
                                     test.AddFrame(1, 100);
                                   }},
                      SlowCallCase{"InputReturn", "ReturnHostBuffer", "ReturnHostBuffer",
                                   [](RuleEdgesTest& test, const std::function<int()>& call) {
                                     test.AddFrame(1, 100);
                                     ON_CALL(test.host, OnReturnHostBuffer(_, _))
                                         .WillByDefault(Invoke([call](auto...) { return call(); }));
                                     test.ServeRequest(101);
                                   }},
                      SlowCallCase{"StreamDeletion", nullptr, "DeleteReprocStream",
                                   [](RuleEdgesTest& test, const std::function<int()>& call) {
                                     ON_CALL(test.host, OnDeleteReprocStream(_, _))
                                         .WillByDefault(Invoke([call](auto...) { return call(); }));
                                     EXPECT_EQ(test.hal->Delete(), 0);
                                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One breach: the counts line is a warning, as with more.
TEST_F(RuleEdgesTest, ACountsLineWithOneBreachIsAWarning) {
  Configure(8);
  zelk::StreamBuffer foreign = MakeBuffer(77, 1);
  host.GiveBackInput(foreign);
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: unknown-give-back 1; "));
  EXPECT_EQ(LastCounts().priority, ANDROID_LOG_WARN);
}

// A buffer handed in under a held identity with another timestamp is another buffer: both
// are the host's to reclaim when dropped, neither is a repeat.
TEST_F(RuleEdgesTest, AnotherBufferUnderAHeldIdentityIsDroppedAsABuffer) {
  Configure(8);
  HandIn(5, 100);
  HandIn(5, 200);
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(Drops(), ElementsAre("drop delete: buffer id 5 ts 100 stream 0",
                                   "drop delete: buffer id 5 ts 200 stream 0"));
  EXPECT_THAT(LinesStartingWith("repeat dropped"), IsEmpty());
}

// A module over a host of its own, configured for bursts of one.
struct ChainLink {
  ::testing::NiceMock<MockCameraContext> host;
  android::sp<recorder::CameraHal> hal = new recorder::CameraHal(&host);
  void Configure() {
    const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
    ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 1, &meta, nullptr),
              kOutputStreamId);
  }
  void AddFrame(int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp);
    zelk::StreamBuffer unused{};
    hal->Process(buffer, unused);
    const android::CameraMetadata result = MakeResult(timestamp, id);
    hal->AddResult(&result);
  }
};

// A call into another module from inside a host call is allowed, at any depth: ten modules,
// each submitting from inside the submission of the one before. Nothing is reported, and once
// the chain has unwound the checks see this thread's calls as before.
TEST_F(RuleEdgesTest, CallsIntoOtherModulesFromInsideHostCallsNestTenDeep) {
  constexpr size_t kLinks = 10;
  std::vector<std::unique_ptr<ChainLink>> links;
  for (size_t i = 0; i < kLinks; ++i) {
    links.push_back(std::make_unique<ChainLink>());
    ASSERT_NO_FATAL_FAILURE(links.back()->Configure());
  }
  int64_t next_ts = 100;
  for (size_t i = 0; i + 1 < kLinks; ++i) {
    ChainLink* next = links[i + 1].get();
    ON_CALL(links[i]->host, OnSubmitReprocRequest(_, _, _))
        .WillByDefault(Invoke([next, &next_ts](auto...) {
          next->AddFrame(static_cast<int32_t>(next_ts), next_ts);
          ++next_ts;
          return 0;
        }));
  }
  for (int round = 0; round < 2; ++round) {
    links[0]->AddFrame(round + 1, round + 1);
    links[0]->AddFrame(round + 50, round + 50);
  }
  EXPECT_THAT(Breaches(), IsEmpty());
  // This thread's record of its calls is whole: a breach now names it.
  zelk::StreamBuffer foreign = MakeBuffer(77, 1);
  links[0]->host.GiveBackInput(foreign);
  ASSERT_THAT(Breaches(), SizeIs(1));
  EXPECT_THAT(Breaches()[0].message, HasSubstr("; thread " + std::to_string(gettid()) + " \""));
  for (auto& link : links) EXPECT_EQ(link->hal->Delete(), 0);
  const std::vector<LogLine> counts = LinesStartingWith("counts at Delete: ");
  ASSERT_THAT(counts, SizeIs(kLinks));
  EXPECT_THAT(counts[0].message, StartsWith("counts at Delete: unknown-give-back 1; "));
  for (size_t i = 1; i < kLinks; ++i) {
    EXPECT_THAT(counts[i].message, StartsWith("counts at Delete: no breach; "));
  }
}

// While a camera thread is inside a submission, which holds buffer_lock_, other threads' calls
// only wait for that lock: no breach, whether the calling thread made host calls of its own
// before (the test thread's submission) or none (a new thread).
TEST_F(RuleEdgesTest, CallsWhileAnotherThreadIsInsideAHostCallOnlyWait) {
  Configure(1);
  AddFrame(1, 100);  // submitted on this thread, which then has no call in progress
  std::promise<void> inside;
  std::atomic<bool> entered{false};
  ON_CALL(host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&inside, &entered](auto...) {
    if (!entered.exchange(true)) {
      inside.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }));
  std::thread camera([this] { AddFrame(2, 200); });
  inside.get_future().wait();
  HandIn(3, 300);
  std::thread fresh([this] { HandIn(4, 400); });
  fresh.join();
  camera.join();
  EXPECT_THAT(Breaches(), IsEmpty());
}

// Modules made, used and destroyed on several threads at once: each keeps its own counts.
TEST_F(RuleEdgesTest, ModulesMadeAndDestroyedOnManyThreadsKeepTheirOwnCounts) {
  constexpr int kThreads = 4;
  constexpr int kLives = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      ::testing::NiceMock<MockCameraContext> own_host;
      for (int life = 0; life < kLives; ++life) {
        android::sp<recorder::CameraHal> module = new recorder::CameraHal(&own_host);
        zelk::StreamBuffer buffer = MakeBuffer(t, life);
        zelk::StreamBuffer unused{};
        module->Process(buffer, unused);
        module->Process(buffer, unused);  // the same record: no breach
        buffer.timestamp = life + 1;
        module->Process(buffer, unused);  // a held identity: one breach
        if (module->Delete() != 0) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::vector<LogLine> breaches = Breaches();
  EXPECT_EQ(breaches.size(), static_cast<size_t>(kThreads * kLives));
  for (const LogLine& line : breaches) {
    EXPECT_THAT(line.message, StartsWith("breach identity-still-held: "));
  }
}

// More modules alive at once than the checks keep at hand: each module's state is found
// again whichever modules were used in between. Each breaks one rule once, then again after
// all the others have been used: one line each, and a count of two each.
TEST_F(RuleEdgesTest, ManyModulesAliveAtOnceKeepTheirOwnState) {
  constexpr int kModules = 300;
  std::vector<android::sp<recorder::CameraHal>> modules;
  modules.reserve(kModules);
  for (int i = 0; i < kModules; ++i) modules.push_back(new recorder::CameraHal(&host));
  const auto hand_in = [](recorder::CameraHal& module, int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp);
    zelk::StreamBuffer unused{};
    module.Process(buffer, unused);
  };
  for (auto& module : modules) {
    hand_in(*module, 1, 1);
    hand_in(*module, 1, 2);  // a held identity
  }
  ASSERT_THAT(Breaches(), SizeIs(kModules));
  for (auto& module : modules) hand_in(*module, 1, 3);
  EXPECT_THAT(Breaches(), SizeIs(kModules));
  for (auto& module : modules) ASSERT_EQ(module->Delete(), 0);
  const std::vector<LogLine> counts = LinesStartingWith("counts at Delete: ");
  ASSERT_THAT(counts, SizeIs(kModules));
  for (const LogLine& line : counts) {
    EXPECT_THAT(line.message, StartsWith("counts at Delete: identity-still-held 2; dropped at "
                                         "burst end 0, dropped at Delete 3; "));
  }
}

// A breach found from a module's state alone (the client changed inside its delivery) is seen
// after thousands of other modules were used in between, on the same thread.
TEST_F(RuleEdgesTest, AClientChangeIsSeenAfterManyOtherModulesWereUsed) {
  constexpr int kOthers = 2000;
  std::vector<android::sp<recorder::CameraHal>> others;
  others.reserve(kOthers);
  for (int i = 0; i < kOthers; ++i) others.push_back(new recorder::CameraHal(&host));
  Configure(2);
  AddFrame(1, 100);
  InsideDeliveryOf(101, [this, &others] {
    for (auto& other : others) {
      zelk::StreamBuffer buffer = MakeBuffer(1, 1);
      zelk::StreamBuffer unused{};
      other->Process(buffer, unused);
    }
    hal->ClearCallbacks();
  });
  AddFrame(2, 200);
  ServeRequest(101);
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("client-change-during-delivery"));
}

struct StuckCase {
  const char* name;
  const char* call;
  const char* lock;
  // Makes the host call that blocks until `release`, on the calling thread.
  std::function<void(HostChecksTest&, const std::shared_future<void>& release)> plant;
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckHostCallTest : public HostChecksTest, public ::testing::WithParamInterface<StuckCase> {};

// This program runs with a bound of 400 ms (ZELK_CHECKS_STUCK_MS): a host call made under a
// module lock that is still running after it is reported while it runs, with the thread that
// is stuck, and once more when it returns.
TEST_P(StuckHostCallTest, ReportedWhileStuckAndWhenItReturns) {
  const StuckCase& c = GetParam();
  Configure(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<long> stuck_thread{0};
  std::thread camera([this, &c, released, &stuck_thread] {
    pthread_setname_np(pthread_self(), "stuck-camera");
    stuck_thread.store(gettid());
    c.plant(*this, released);
  });
  const bool seen = WaitUntil([this] { return !Breaches().empty(); });
  const std::vector<LogLine> while_stuck = Breaches();
  const bool returned_early = !LinesStartingWith("host call returned: ").empty();
  release.set_value();
  camera.join();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(returned_early);
  ASSERT_THAT(while_stuck, SizeIs(1));
  EXPECT_EQ(while_stuck[0].priority, ANDROID_LOG_ERROR);
  EXPECT_THAT(while_stuck[0].message,
              StartsWith(std::string("breach host-call-stuck: a host call made under a module "
                                     "lock has not returned; ") +
                         c.call + " has not returned after "));
  EXPECT_GE(MillisecondsAfter(while_stuck[0].message, " has not returned after "), 400);
  EXPECT_THAT(while_stuck[0].message,
              HasSubstr(std::string("(bound 400 ms), made holding ") + c.lock + "; thread " +
                        std::to_string(stuck_thread.load()) + " \"stuck-camera\""));
  const std::vector<LogLine> returned = LinesStartingWith("host call returned: ");
  ASSERT_THAT(returned, SizeIs(1));
  EXPECT_EQ(returned[0].priority, ANDROID_LOG_WARN);
  EXPECT_THAT(returned[0].message,
              StartsWith(std::string("host call returned: ") + c.call + " returned after "));
  EXPECT_THAT(returned[0].message,
              HasSubstr("thread " + std::to_string(stuck_thread.load()) + " \"stuck-camera\""));
  EXPECT_GE(MillisecondsAfter(returned[0].message, " returned after "), 400);
  EXPECT_THAT(returned[0].message, HasSubstr(std::string(" ms, made holding ") + c.lock + "; "));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StuckHostCallTest,
    ::testing::Values(StuckCase{"Submission", "SubmitReprocRequest", "buffer_lock_",
                                [](HostChecksTest& test, const std::shared_future<void>& release) {
                                  ON_CALL(test.host, OnSubmitReprocRequest(_, _, _))
                                      .WillByDefault(Invoke([release](auto...) {
                                        release.wait();
                                        return 0;
                                      }));
                                  test.AddFrame(1, 100);
                                }},
                      StuckCase{"StreamDeletion", "DeleteReprocStream", "config_lock_",
                                [](HostChecksTest& test, const std::shared_future<void>& release) {
                                  ON_CALL(test.host, OnDeleteReprocStream(_, _))
                                      .WillByDefault(Invoke([release](auto...) {
                                        release.wait();
                                        return 0;
                                      }));
                                  EXPECT_EQ(test.hal->Delete(), 0);
                                }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Two calls of one module stuck one after the other: the first is reported, the second counted,
// and each names its return (both blocked the camera too, which is reported once as well).
TEST_F(RuleEdgesTest, ASecondStuckCallIsCountedAndNotReportedAgain) {
  Configure(1);
  std::atomic<int> submissions{0};
  ON_CALL(host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([this, &submissions](auto...) {
    const int submission = submissions.fetch_add(1);
    // The first waits until it is reported; the second stays past the bound, as long again.
    if (submission == 0) {
      EXPECT_TRUE(WaitUntil([this] { return !Breaches().empty(); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }
    return 0;
  }));
  AddFrame(1, 100);
  ServeRequest(101);
  AddFrame(2, 200);
  ASSERT_EQ(hal->Delete(), 0);

  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("host-call-stuck", "blocking-host-call"));
  EXPECT_THAT(LinesStartingWith("host call returned: SubmitReprocRequest returned after "),
              SizeIs(2));
  EXPECT_THAT(LastCounts().message,
              StartsWith("counts at Delete: blocking-host-call 2, host-call-stuck 2; "));
}

// Delete forgets the submissions of the configuration it ends: a new configuration's own are
// remembered from its first one, whatever timestamps the last one used.
TEST_F(RuleEdgesTest, ALateResultInANewConfigurationIsReported) {
  Configure(1);
  SubmitAndServe(100);
  SubmitAndServe(300);
  ASSERT_EQ(hal->Delete(), 0);
  CreateAgain(1);
  SubmitAndServe(300);
  SubmitAndServe(400);
  ResultFor(300);  // late: its frame was served
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("result-after-pairing"));
}

// The window of submissions starts again with each configuration: a timestamp the last one
// submitted and the new one submits again stays remembered through the new one's next 63.
TEST_F(RuleEdgesTest, ANewConfigurationsWindowStartsAtItsFirstSubmission) {
  Configure(1);
  SubmitAndServe(300);
  ASSERT_EQ(hal->Delete(), 0);
  CreateAgain(1);
  SubmitAndServe(300);
  for (int64_t ts = 1; ts <= 63; ++ts) SubmitAndServe(1000 + ts);
  ResultFor(300);  // late: its frame was served, 63 submissions ago
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("result-after-pairing"));
}

// A buffer dropped at a burst end leaves its frame: a new buffer for that timestamp takes an
// empty frame, and replaces no buffer of another identity.
TEST_F(RuleEdgesTest, ABufferForADroppedFrameReplacesNothing) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);   // submits frame 1
  HandIn(4, 400);     // pending
  ServeRequest(101);  // submits frame 2
  ServeRequest(102);  // the burst's last output: drops buffer 4
  HandIn(4, 4000);    // pending again, under a new timestamp
  HandIn(8, 400);
  EXPECT_THAT(Breaches(), IsEmpty());
  HandIn(4, 5000);  // buffer 4 still waits for 4000
  EXPECT_THAT(RuleNames(Breaches()), ElementsAre("identity-still-held"));
}

// The checks' own thread, which watches the host calls, is named for them: a host that lists its
// threads can tell it from its own. There is one, however many threads make host calls.
TEST_F(RuleEdgesTest, TheWatchdogThreadIsNamedForTheChecks) {
  Configure(1);  // host calls, which start the watchdog
  for (int64_t ts = 1; ts <= 3; ++ts) {
    std::thread([this, ts] { SubmitAndServe(ts); }).join();  // each thread's first host call
  }
  const auto watchdogs = [] {
    int named = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      named += name == "zelk-checks" ? 1 : 0;
    }
    return named;
  };
  EXPECT_TRUE(WaitUntil([&watchdogs] { return watchdogs() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(watchdogs(), 1);
}

}  // namespace
}  // namespace zelk::testing
