// The checking build's reports. A table of the host rules, each broken twice by a small host
// over the mock camera: reported once, at the first breach, and counted twice in the line at
// Delete. A table of calls that would deadlock on a module lock, one for each entry point that
// takes a lock and each host call made with one held: reported before the lock, then the
// process aborts. Every buffer dropped at a burst end or at Delete: named with its identity and
// timestamp. A module built where another was destroyed: counted afresh. A host that keeps the
// rules: nothing but the counts.

#include <unistd.h>

#include <android/log.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_TEST_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_TEST_LEAK_CHECKED 1
#endif
#if defined(ZELK_TEST_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The headings of docs/integration.md, which the lines name.
std::vector<std::string> DocsHeadings() {
  std::ifstream docs(ZELK_DOCS_DIR "/integration.md");
  std::vector<std::string> headings;
  for (std::string line; std::getline(docs, line);) {
    const size_t text = line.find_first_not_of('#');
    if (text != std::string::npos && text > 0 && line[text] == ' ') {
      headings.push_back(line.substr(text + 1));
    }
  }
  return headings;
}

std::string Section(const std::string& message) {
  // The guide as the package installs it.
  const std::string marker = "share/doc/zelk_camera_hal/integration.md \"";
  const size_t start = message.find(marker);
  if (start == std::string::npos) return "";
  const size_t from = start + marker.size();
  return message.substr(from, message.find('"', from) - from);
}

struct RuleCase {
  const char* rule;
  int priority;
  // What the line names: the call, or the buffer's identity and timestamp.
  const char* subject;
  // Breaks the rule twice.
  std::function<void(HostChecksTest&)> plant;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.rule; }

class RuleTest : public HostChecksTest, public ::testing::WithParamInterface<RuleCase> {};

void DeliverNested(HostChecksTest& t) {
  // The client delivers the next output from inside each odd one: two callbacks at once.
  ON_CALL(*t.client, DeliverBuffers(_, _))
      .WillByDefault(Invoke([&t](zelk::StreamBuffer, zelk::StreamBuffer output) {
        if (output.buffer_id % 2 == 1) {
          t.host.DeliverOutput(MakeBuffer(output.buffer_id + 1, 0, kOutputStreamId));
        }
      }));
  t.host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));
  t.host.DeliverOutput(MakeBuffer(3, 0, kOutputStreamId));
}

// The client registers again from inside the first output and clears itself inside the second.
void ChangeClientInDelivery(HostChecksTest& t) {
  ON_CALL(*t.client, DeliverBuffers(_, _))
      .WillByDefault(Invoke([&t](zelk::StreamBuffer, zelk::StreamBuffer output) {
        if (output.buffer_id == 1) {
          t.hal->SetCallbacks(t.client);
        } else {
          t.hal->ClearCallbacks();
        }
      }));
  t.host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));
  t.host.DeliverOutput(MakeBuffer(2, 0, kOutputStreamId));
}

void BlockInSubmission(HostChecksTest& t) {
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([](auto...) {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    return 0;
  }));
  t.AddFrame(1, 100);
  t.AddFrame(2, 200);
  ASSERT_EQ(t.hal->Start(), 0);
  ASSERT_EQ(t.hal->Start(), 0);
}

void DeleteWithAnInputFetched(HostChecksTest& t) {
  ASSERT_EQ(t.hal->Delete(), 0);
  for (int32_t id : {1, 2}) {
    t.CreateAgain(1);
    t.AddFrame(id, int64_t{100} * id);
    zelk::StreamBuffer input{};
    t.host.FetchInput(input);
    ASSERT_EQ(t.hal->Delete(), 0);
  }
  t.CreateAgain(8);
}

void FetchTwiceWithNothingQueued(HostChecksTest& t) {
  zelk::StreamBuffer input{};
  t.host.FetchInput(input);
  t.host.FetchInput(input);
}

void GiveBackAForeignRecordTwice(HostChecksTest& t) {
  zelk::StreamBuffer foreign = MakeBuffer(77, 1);
  t.host.GiveBackInput(foreign);
  t.host.GiveBackInput(foreign);
}

void HandInOneIdentityThrice(HostChecksTest& t) {
  t.HandIn(5, 100);
  t.HandIn(5, 200);
  t.HandIn(5, 300);
}

void ResultsAfterPairing(HostChecksTest& t) {
  t.AddFrame(1, 100);
  t.AddFrame(2, 200);
  t.ResultFor(100);
  t.ResultFor(200);
}

void NullResultsTwice(HostChecksTest& t) {
  t.hal->AddResult(nullptr);
  t.hal->AddResult(nullptr);
}

// Each plant runs on a module configured with a burst of 8, which none of them completes.
class ConfiguredRuleTest : public RuleTest {
 protected:
  void SetUp() override { Configure(8); }
};

TEST_P(ConfiguredRuleTest, ReportedOnceAtTheFirstBreachAndCountedAtDelete) {
  const RuleCase& c = GetParam();
  c.plant(*this);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_EQ(breaches.size(), 1u);
  const LogLine& line = breaches[0];
  EXPECT_EQ(line.tag, kChecksTag);
  EXPECT_EQ(line.priority, c.priority);
  EXPECT_THAT(line.message, StartsWith(std::string("breach ") + c.rule + ": "));
  EXPECT_THAT(line.message, HasSubstr(c.subject));
  EXPECT_THAT(line.message, HasSubstr("thread " + std::to_string(gettid()) + " \""));
  EXPECT_THAT(DocsHeadings(), ::testing::Contains(Section(line.message))) << line.message;

  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message,
              StartsWith(std::string("counts at Delete: ") + c.rule + " 2; "));
  EXPECT_EQ(LastCounts().priority, ANDROID_LOG_WARN);
  EXPECT_EQ(Breaches().size(), 1u);
  for (const LogLine& module_line : log.Lines()) EXPECT_NE(module_line.tag, kChecksTag);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConfiguredRuleTest,
    ::testing::Values(
        RuleCase{"concurrent-outputs", ANDROID_LOG_ERROR,
                 "output buffer id 2 ts 0 stream 22 delivered while thread", DeliverNested},
        RuleCase{"client-change-during-delivery", ANDROID_LOG_ERROR, "SetCallbacks while thread",
                 ChangeClientInDelivery},
        RuleCase{"blocking-host-call", ANDROID_LOG_WARN, "SubmitReprocRequest returned after 3",
                 BlockInSubmission},
        RuleCase{"delete-with-inputs-fetched", ANDROID_LOG_WARN,
                 "Delete returns 1 input(s) the camera still holds, the first buffer id 1 ts 100 "
                 "stream 0",
                 DeleteWithAnInputFetched},
        RuleCase{"fetch-with-nothing-queued", ANDROID_LOG_WARN,
                 "get_input_buffer_cb with no request queued", FetchTwiceWithNothingQueued},
        RuleCase{"unknown-give-back", ANDROID_LOG_WARN,
                 "return_input_buffer_cb of buffer id 77 ts 1 stream 0, which is not in flight",
                 GiveBackAForeignRecordTwice},
        RuleCase{"identity-still-held", ANDROID_LOG_ERROR,
                 "Process of buffer id 5 ts 200 stream 0 while the module holds buffer id 5 ts "
                 "100 stream 0 as a pending frame",
                 HandInOneIdentityThrice},
        RuleCase{"result-after-pairing", ANDROID_LOG_WARN,
                 "AddResult for ts 100, whose frame is already paired (ready, queued or in flight)",
                 ResultsAfterPairing},
        RuleCase{"null-pointer", ANDROID_LOG_ERROR,
                 "AddResult with a null result; refused, nothing changed", NullResultsTwice}),
    [](const auto& param_info) {
      std::string name = param_info.param.rule;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

struct ReentryCase {
  const char* name;
  // The line's text, as an extended regular expression.
  const char* line;
  std::function<void(HostChecksTest&)> plant;
};
void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class ReentryDeathTest : public HostChecksTest,
                         public ::testing::WithParamInterface<ReentryCase> {};

// A call that is not reported waits for ever on the lock its own thread holds: the alarm ends
// it, without the line.
constexpr unsigned kDeadlockWatchdogSeconds = 10;

// The lock would never come: the line goes out before the module takes it, then the process
// aborts instead of hanging.
TEST_P(ReentryDeathTest, ReportedBeforeTheLockThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ReentryCase& c = GetParam();
  EXPECT_DEATH(
      {
        __android_log_set_logger(__android_log_stderr_logger);
        alarm(kDeadlockWatchdogSeconds);
        c.plant(*this);
      },
      std::string("zelk-checks E .*breach call-from-inside-host-call: .*") + c.line);
}

void ProcessFromInsideSubmission(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&t](auto...) {
    t.HandIn(9, 900);
    return 0;
  }));
  t.AddFrame(1, 100);
}

void FetchFromInsideSubmission(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&t](auto...) {
    zelk::StreamBuffer input{};
    t.host.FetchInput(input);
    return 0;
  }));
  t.AddFrame(1, 100);
}

void ResultFromInsideSubmission(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&t](auto...) {
    t.ResultFor(900);
    return 0;
  }));
  t.AddFrame(1, 100);
}

void StartFromInsideSubmission(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&t](auto...) {
    t.hal->Start();
    return 0;
  }));
  t.AddFrame(1, 100);
}

// A camera that finishes the request it holds when it is handed the next one.
void GiveBackFromInsideSubmission(HostChecksTest& t) {
  t.Configure(1);
  t.AddFrame(1, 100);
  zelk::StreamBuffer input{};
  t.host.FetchInput(input);
  ON_CALL(t.host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&t, input](auto...) {
    zelk::StreamBuffer returned = input;
    t.host.GiveBackInput(returned);
    return 0;
  }));
  t.AddFrame(2, 200);
}

void OutputFromInsideAnInputReturn(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnReturnHostBuffer(_, _)).WillByDefault(Invoke([&t](auto...) {
    t.host.DeliverOutput(MakeBuffer(50, 0, kOutputStreamId));
    return 0;
  }));
  t.AddFrame(1, 100);
  zelk::StreamBuffer input{};
  t.host.FetchInput(input);
  t.host.GiveBackInput(input);
}

// An output that does not end the burst takes buffer_lock_ too while the module is configured.
void NotTheLastOutputFromInsideAnInputReturn(HostChecksTest& t) {
  t.Configure(2);
  ON_CALL(t.host, OnReturnHostBuffer(_, _)).WillByDefault(Invoke([&t](auto...) {
    t.host.DeliverOutput(MakeBuffer(50, 0, kOutputStreamId));
    return 0;
  }));
  t.AddFrame(1, 100);
  t.AddFrame(2, 200);  // submits frame 1
  zelk::StreamBuffer input{};
  t.host.FetchInput(input);
  t.host.GiveBackInput(input);
}

void DeleteFromInsideStreamDeletion(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnDeleteReprocStream(_, _)).WillByDefault(Invoke([&t](auto...) {
    t.hal->Delete();
    return 0;
  }));
  t.hal->Delete();
}

// Create and Delete pass their own tests of the module's state there: no stream is configured
// while streams are created or deleted.
void CreateFromInsideStreamDeletion(HostChecksTest& t) {
  t.Configure(1);
  ON_CALL(t.host, OnDeleteReprocStream(_, _)).WillByDefault(Invoke([&t](auto...) {
    t.CreateAgain(1);
    return 0;
  }));
  t.hal->Delete();
}

void DeleteFromInsideInputStreamCreation(HostChecksTest& t) {
  ON_CALL(t.host, OnCreateInputReprocStream(_, _)).WillByDefault(Invoke([&t](auto...) {
    t.hal->Delete();
    return 0;
  }));
  t.Configure(1);
}

void CreateFromInsideOutputStreamCreation(HostChecksTest& t) {
  ON_CALL(t.host, OnCreateOutputReprocStream(_, _, _)).WillByDefault(Invoke([&t](auto...) {
    t.CreateAgain(1);
    return 0;
  }));
  t.Configure(1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReentryDeathTest,
    ::testing::Values(
        ReentryCase{"ProcessInSubmit",
                    "Process called from inside SubmitReprocRequest, which the module made "
                    "holding buffer_lock_",
                    ProcessFromInsideSubmission},
        ReentryCase{"ResultInSubmit",
                    "AddResult called from inside SubmitReprocRequest, which the module made "
                    "holding buffer_lock_",
                    ResultFromInsideSubmission},
        ReentryCase{"StartInSubmit",
                    "Start called from inside SubmitReprocRequest, which the module made holding "
                    "buffer_lock_",
                    StartFromInsideSubmission},
        ReentryCase{"FetchInSubmit", "get_input_buffer_cb called from inside SubmitReprocRequest",
                    FetchFromInsideSubmission},
        ReentryCase{"GiveBackInSubmit",
                    "return_input_buffer_cb called from inside SubmitReprocRequest, which the "
                    "module made holding buffer_lock_",
                    GiveBackFromInsideSubmission},
        ReentryCase{"OutputInInputReturn", "reprocess_cb called from inside ReturnHostBuffer",
                    OutputFromInsideAnInputReturn},
        ReentryCase{"NotTheLastOutputInInputReturn",
                    "reprocess_cb called from inside ReturnHostBuffer, which the module made "
                    "holding buffer_lock_, so buffer_lock_ would wait for ever; aborting",
                    NotTheLastOutputFromInsideAnInputReturn},
        ReentryCase{"DeleteInStreamDeletion",
                    "Delete called from inside DeleteReprocStream, which the module made holding "
                    "config_lock_",
                    DeleteFromInsideStreamDeletion},
        ReentryCase{"CreateInStreamDeletion",
                    "Create called from inside DeleteReprocStream, which the module made holding "
                    "config_lock_",
                    CreateFromInsideStreamDeletion},
        ReentryCase{"DeleteInInputStreamCreation",
                    "Delete called from inside CreateInputReprocStream, which the module made "
                    "holding config_lock_",
                    DeleteFromInsideInputStreamCreation},
        ReentryCase{"CreateInOutputStreamCreation",
                    "Create called from inside CreateOutputReprocStream, which the module made "
                    "holding config_lock_",
                    CreateFromInsideOutputStreamCreation}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A late part whose frame has been served and whose input is back: the module holds nothing of
// that frame any more, and the checks still know it was submitted.
TEST_F(HostChecksTest, AResultForAFrameAlreadyServedIsReported) {
  Configure(1);
  AddFrame(1, 100);
  ServeRequest(101);
  EXPECT_THAT(Breaches(), IsEmpty());
  ResultFor(100);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_EQ(breaches.size(), 1u);
  EXPECT_THAT(breaches[0].message,
              StartsWith("breach result-after-pairing: a result arrived for a frame that was "
                         "already paired; AddResult for ts 100, whose frame is already "
                         "submitted;"));
  // Delete forgets the submitted frames: the next configuration may use the timestamps again.
  ASSERT_EQ(hal->Delete(), 0);
  CreateAgain(1);
  ResultFor(100);
  EXPECT_EQ(Breaches().size(), 1u);
}

TEST_F(HostChecksTest, EachDroppedBufferIsNamedAtTheBurstEndAndAtDelete) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);   // submits frame 1
  HandIn(3, 300);     // pending, a buffer
  ResultFor(400);     // pending, a result alone: named, not counted as a buffer
  ServeRequest(101);  // submits frame 2
  EXPECT_THAT(Drops(), IsEmpty());
  ServeRequest(102);  // the burst's last output
  EXPECT_THAT(Drops(), ElementsAre("drop burst-end: buffer id 3 ts 300 stream 0",
                                   "drop burst-end: result ts 400"));

  AddFrame(5, 500);  // ready
  HandIn(6, 600);    // pending
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(
      Drops(),
      ElementsAre("drop burst-end: buffer id 3 ts 300 stream 0", "drop burst-end: result ts 400",
                  "drop delete: buffer id 6 ts 600 stream 0",
                  "drop delete: buffer id 5 ts 500 stream 0", "drop delete: result ts 500"));
  EXPECT_THAT(LastCounts().message,
              StartsWith("counts at Delete: no breach; dropped at burst end 1, dropped at "
                         "Delete 2; module "));
  EXPECT_EQ(LastCounts().priority, ANDROID_LOG_INFO);
  // None of them went back.
  for (const HostCall& call : host.Records()) {
    if (call.text.rfind("ReturnHostBuffer", 0) != 0) continue;
    EXPECT_THAT(call.buffer.buffer_id, ::testing::AnyOf(1, 2, 101, 102)) << call.text;
  }
}

// What a burst end drops is the host's again: its buffer may be handed in again under a new
// timestamp, and its timestamps used by new frames, with no breach.
TEST_F(HostChecksTest, WhatABurstEndDropsIsHandedInAgainWithoutABreach) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);   // submits frame 1
  HandIn(4, 400);     // pending, a buffer
  ResultFor(500);     // pending, a result alone
  ServeRequest(101);  // submits frame 2
  ServeRequest(102);  // the burst's last output
  ASSERT_THAT(Drops(), ElementsAre("drop burst-end: buffer id 4 ts 400 stream 0",
                                   "drop burst-end: result ts 500"));
  HandIn(4, 4000);
  ResultFor(4000);
  AddFrame(8, 400);
  AddFrame(9, 500);
  EXPECT_THAT(Breaches(), IsEmpty());
}

// A burst end that drops a half forgets only that half: a late result for the frame the burst
// served is still one, and so is a buffer under a held identity.
TEST_F(HostChecksTest, ABurstEndThatDropsAHalfForgetsOnlyThatHalf) {
  Configure(1);
  AddFrame(1, 100);   // submitted
  HandIn(4, 400);     // pending, a buffer
  ServeRequest(101);  // the burst's last output
  ASSERT_THAT(Drops(), ElementsAre("drop burst-end: buffer id 4 ts 400 stream 0"));
  HandIn(5, 500);  // pending
  ResultFor(100);
  HandIn(5, 600);
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_EQ(breaches.size(), 2u);
  EXPECT_THAT(breaches[0].message, StartsWith("breach result-after-pairing: "));
  EXPECT_THAT(breaches[1].message, StartsWith("breach identity-still-held: "));
}

// A record handed in again after its frame paired waits as a copy in a frame of its own. When
// both are dropped, the buffer is named once: the copy's line says there is nothing more to
// reclaim.
// Handed in once more after that, the record is a newer copy of the one waiting: still no further
// breach, and still named once.
class RepeatedRecordTest : public HostChecksTest, public ::testing::WithParamInterface<int> {};

TEST_P(RepeatedRecordTest, ARepeatedRecordIsNamedOnceWhenDropped) {
  Configure(8);
  ResultFor(100);
  HandIn(1, 100);                                                // pairs
  for (int copy = 0; copy < GetParam(); ++copy) HandIn(1, 100);  // the same record again
  ASSERT_EQ(Breaches().size(), 1u);
  EXPECT_THAT(Breaches()[0].message, StartsWith("breach identity-still-held: "));
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(Drops(), ElementsAre("drop delete: buffer id 1 ts 100 stream 0",
                                   "drop delete: result ts 100"));
  EXPECT_THAT(LinesStartingWith("repeat dropped at delete: buffer id 1 ts 100 stream 0, a "
                                "second record"),
              ::testing::SizeIs(1));
  EXPECT_THAT(LastCounts().message, HasSubstr("dropped at Delete 1;"));
}

INSTANTIATE_TEST_SUITE_P(Copies, RepeatedRecordTest, ::testing::Values(1, 2));

// A buffer handed in under an identity the module holds both paired and pending is a repeat only
// when it is the paired record again, and only while that frame is held: once its input went
// back, the same record is another buffer. Each is named when Delete drops it.
struct HeldTwiceCase {
  const char* name;
  bool input_back_first;
  std::vector<std::string> drops;
  size_t repeats;
};

class HeldTwiceTest : public HostChecksTest, public ::testing::WithParamInterface<HeldTwiceCase> {};

TEST_P(HeldTwiceTest, TheSameRecordIsARepeatOnlyWhileItsFrameIsHeld) {
  const HeldTwiceCase& c = GetParam();
  Configure(c.input_back_first ? 1 : 8);
  ResultFor(100);
  HandIn(1, 100);  // pairs (and, in bursts of one, is submitted)
  if (c.input_back_first) {
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    HandIn(1, 200);  // pending, while the camera holds the input
    host.GiveBackInput(input);
  } else {
    HandIn(1, 200);  // pending
  }
  HandIn(1, 100);  // the first record again
  const std::vector<LogLine> breaches = Breaches();
  ASSERT_THAT(breaches, ::testing::SizeIs(1));
  EXPECT_THAT(breaches[0].message,
              HasSubstr("; Process of buffer id 1 ts 200 stream 0 while the module holds buffer id "
                        "1 ts 100 stream 0 as a paired frame (ready, queued or in flight); "));
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_EQ(Drops(), c.drops);
  EXPECT_THAT(LinesStartingWith("repeat dropped at delete: buffer id 1 ts 100 stream 0"),
              ::testing::SizeIs(c.repeats));
  // The first record again met the identity held either way.
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: identity-still-held 2; "));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HeldTwiceTest,
    ::testing::Values(HeldTwiceCase{"PairedFrameHeld",
                                    false,
                                    {"drop delete: buffer id 1 ts 200 stream 0",
                                     "drop delete: buffer id 1 ts 100 stream 0",
                                     "drop delete: result ts 100"},
                                    1},
                      HeldTwiceCase{"InputWentBack",
                                    true,
                                    {"drop delete: buffer id 1 ts 100 stream 0",
                                     "drop delete: buffer id 1 ts 200 stream 0"},
                                    0}),
    [](const auto& tested) { return std::string(tested.param.name); });

// An identity held paired and pending: once the pending buffer is replaced (and goes back), the
// paired one still holds the identity.
TEST_F(HostChecksTest, APairedIdentityStaysHeldWhenItsPendingCopyIsReplaced) {
  Configure(8);
  ResultFor(100);
  HandIn(1, 100);  // pairs
  HandIn(1, 200);  // a breach: pending under the paired identity
  HandIn(2, 200);  // replaces it
  HandIn(1, 300);  // the paired identity still held
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: identity-still-held 2; "));
}

// A module built in storage of the host's own, as a closed host allocates it; destroyed with
// the holder.
class PlacedModule {
 public:
  PlacedModule(void* place, recorder::IPostProcCameraContext* host)
      : module_(new (place) recorder::CameraHal(host)) {
#if defined(ZELK_TEST_LEAK_CHECKED)
    // libutils frees a RefBase's count block only at its last strong release, which a module
    // that its host destroys itself never has: the platform's leak, not the module's.
    __lsan_ignore_object(module_->getWeakRefs());
#endif
  }
  ~PlacedModule() { module_->~CameraHal(); }
  PlacedModule(const PlacedModule&) = delete;
  PlacedModule& operator=(const PlacedModule&) = delete;
  recorder::CameraHal* operator->() const { return module_; }

 private:
  recorder::CameraHal* const module_;
};

// The host may build the next module where the last one was destroyed. What the checks kept
// for the module gone goes with it: the new one at that address reports its first breach
// again, and its counts start from nothing.
TEST_F(HostChecksTest, AModuleBuiltWhereOneWasDestroyedIsCountedAfresh) {
  alignas(recorder::CameraHal) unsigned char place[sizeof(recorder::CameraHal)];
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  for (size_t life = 1; life <= 2; ++life) {
    SCOPED_TRACE("module " + std::to_string(life));
    {
      PlacedModule module(place, &host);
      ASSERT_EQ(
          module->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 8, &meta, nullptr),
          kOutputStreamId);
      zelk::StreamBuffer input{};
      host.FetchInput(input);
      host.FetchInput(input);
      zelk::StreamBuffer pending = MakeBuffer(static_cast<int32_t>(life), 100);
      zelk::StreamBuffer unused{};
      module->Process(pending, unused);
      ASSERT_EQ(module->Delete(), 0);
    }
    const std::vector<LogLine> breaches = Breaches();
    ASSERT_FALSE(breaches.empty());
    EXPECT_EQ(breaches.size(), life);
    EXPECT_THAT(breaches.back().message, StartsWith("breach fetch-with-nothing-queued: "));
    EXPECT_THAT(LastCounts().message,
                StartsWith("counts at Delete: fetch-with-nothing-queued 2; dropped at burst end "
                           "0, dropped at Delete 1; module "));
  }
}

// A host may destroy a module without Delete, holding a pending buffer and a submitted frame.
// The next module built at that address holds neither: the same identity under another
// timestamp and a late result for that frame are no breach there.
TEST_F(HostChecksTest, WhatADestroyedModuleHeldIsNotHeldByTheNextAtItsAddress) {
  alignas(recorder::CameraHal) unsigned char place[sizeof(recorder::CameraHal)];
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  const auto configure = [&meta](PlacedModule& module, uint32_t burst_size) {
    ASSERT_EQ(module->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, burst_size,
                             &meta, nullptr),
              kOutputStreamId);
  };
  const auto hand_in = [](PlacedModule& module, int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp);
    zelk::StreamBuffer unused{};
    module->Process(buffer, unused);
  };
  {
    PlacedModule module(place, &host);
    configure(module, 1);
    hand_in(module, 1, 100);
    const android::CameraMetadata result = MakeResult(100);
    module->AddResult(&result);  // submitted
    hand_in(module, 5, 500);     // pending
  }
  PlacedModule module(place, &host);
  configure(module, 8);
  hand_in(module, 5, 600);
  const android::CameraMetadata late = MakeResult(100);
  module->AddResult(&late);
  EXPECT_THAT(Breaches(), IsEmpty());
  // The same steps on the module that holds them are breaches: the test can see them.
  hand_in(module, 5, 700);
  ASSERT_EQ(module->Delete(), 0);
  EXPECT_THAT(LastCounts().message, StartsWith("counts at Delete: identity-still-held 1; "));
}

// The dump lines of the buffer `id` handed over as `kind` ("output", "process").
size_t EventsOf(const std::vector<LogLine>& lines, const std::string& kind, int32_t id) {
  size_t found = 0;
  for (const LogLine& line : lines) {
    const std::string& text = line.message;
    if (text.rfind("zelk-rec:", 0) == 0 &&
        text.find(" " + kind + " id " + std::to_string(id) + " ") != std::string::npos) {
      ++found;
    }
  }
  return found;
}

// A thread that delivered an output to a module goes on delivering to the next module built at
// that address, which another thread made: the next module's recording holds its outputs, and
// none of the events of the module gone.
TEST_F(HostChecksTest, AModuleBuiltWhereOneWasDestroyedRecordsItsOwnOutputs) {
  alignas(recorder::CameraHal) unsigned char place[sizeof(recorder::CameraHal)];
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  const auto create = [&](PlacedModule& module) {
    ASSERT_EQ(
        module->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 8, &meta, nullptr),
        kOutputStreamId);
  };
  {
    PlacedModule first(place, &host);
    create(first);
    zelk::StreamBuffer buffer = MakeBuffer(5, 100);
    zelk::StreamBuffer unused{};
    first->Process(buffer, unused);
    host.DeliverOutput(MakeBuffer(11, 0, kOutputStreamId));
    first->AddResult(nullptr);  // a breach, which dumps the recording
    ASSERT_EQ(first->Delete(), 0);
  }
  std::unique_ptr<PlacedModule> next;
  std::thread([&] {
    next = std::make_unique<PlacedModule>(place, &host);
    create(*next);
  }).join();
  host.DeliverOutput(MakeBuffer(22, 0, kOutputStreamId));
  (*next)->AddResult(nullptr);  // its first breach, which dumps its recording
  ASSERT_EQ((*next)->Delete(), 0);
  next.reset();

  EXPECT_THAT(Breaches(), ::testing::SizeIs(2));
  EXPECT_EQ(EventsOf(log.CheckLines(), "process", 5), 1u);
  EXPECT_EQ(EventsOf(log.CheckLines(), "output", 11), 1u);
  EXPECT_EQ(EventsOf(log.CheckLines(), "output", 22), 1u);
}

TEST_F(HostChecksTest, AHostThatKeepsTheRulesSeesOnlyTheCounts) {
  Configure(3);
  // The same record handed in again before its result: a newer copy of a buffer, not another
  // buffer under a held identity.
  HandIn(1, 1);
  for (int round = 0; round < 2; ++round) {
    for (int32_t k = 1; k <= 3; ++k) AddFrame(10 * round + k, 1000 * round + k);
    for (int32_t k = 1; k <= 3; ++k) ServeRequest(100 + k);
  }
  ASSERT_EQ(hal->Delete(), 0);
  std::vector<std::string> messages;
  for (const LogLine& line : log.CheckLines()) messages.push_back(line.message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], StartsWith("counts at Delete: no breach; dropped at burst end 0, "
                                      "dropped at Delete 0; module "));
}

}  // namespace
}  // namespace zelk::testing
