// Submission, the camera's input fetches and returns, output delivery and the end of a burst.

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::Truly;

const std::vector<int32_t> kStreams = {kInputStreamId, kOutputStreamId};

auto BytesEqual(const zelk::StreamBuffer& expected) {
  return Truly([expected](const zelk::StreamBuffer& b) { return SameBytes(b, expected); });
}

class ReprocessCycleTest : public CameraHalTest {};

struct BurstCase {
  const char* name;
  uint32_t burst_size;
  bool give_back_before_output;
};
void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class WholeBurstTest : public ReprocessCycleTest,
                       public ::testing::WithParamInterface<BurstCase> {};

TEST_P(WholeBurstTest, ExactHostCallsLinesAndDeliveries) {
  const BurstCase& c = GetParam();
  const auto n = static_cast<int32_t>(c.burst_size);
  Configure(c.burst_size);
  {
    InSequence in_order;
    for (int32_t k = 1; k <= n; ++k) {
      EXPECT_CALL(*client, DeliverBuffers(BytesEqual(ModuleEmptyBuffer()),
                                          BytesEqual(MakeBuffer(100 + k, 0, kOutputStreamId))));
    }
  }
  for (int32_t k = 1; k <= n; ++k) AddFrame(k, int64_t{1000} * k);
  std::vector<std::string> expected = {SubmitCall(1000, kStreams)};
  EXPECT_EQ(host.Calls(), expected);

  for (int32_t k = 1; k <= n; ++k) {
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    EXPECT_TRUE(SameBytes(input, MakeBuffer(k, int64_t{1000} * k))) << k;
    if (c.give_back_before_output) {
      host.GiveBackInput(input);
      expected.push_back(ReturnHostBufferCall(kSourceStreamId, k));
    }
    host.DeliverOutput(MakeBuffer(100 + k, 0, kOutputStreamId));
    if (k < n) expected.push_back(SubmitCall(int64_t{1000} * (k + 1), kStreams));
    if (!c.give_back_before_output) {
      // Given back after its output, the burst's last one too: the input goes back at its
      // give-back and not before, since the camera may still read it.
      EXPECT_EQ(host.Calls(), expected) << k;
      host.GiveBackInput(input);
      expected.push_back(ReturnHostBufferCall(kSourceStreamId, k));
    }
  }
  EXPECT_EQ(host.Calls(), expected);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kNotReady)));

  // Configured, not Started: Create refuses as configured, and the next burst runs.
  log.Clear();
  host.ClearCalls();
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  EXPECT_EQ(hal->Create(1, MakeParam(kYuv), MakeParam(kBlob), 0, 1, &meta, nullptr), -22);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAlreadyConfigured)));
  for (int32_t k = 1; k <= n; ++k) AddFrame(50 + k, 50'000 + k);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(50'001, kStreams)));
}

INSTANTIATE_TEST_SUITE_P(Bursts, WholeBurstTest,
                         ::testing::Values(BurstCase{"OneGiveBackFirst", 1, true},
                                           BurstCase{"OneOutputFirst", 1, false},
                                           BurstCase{"ThreeGiveBackFirst", 3, true},
                                           BurstCase{"ThreeOutputFirst", 3, false}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(ReprocessCycleTest, RequestCarriesExactlyTheFramesResult) {
  Configure(1);
  AddFrame(1, 100);
  const std::vector<HostCall> calls = host.Records();
  ASSERT_EQ(calls.size(), 1u);
  const android::CameraMetadata expected = MakeResult(100, 1);
  const android::CameraMetadata& sent = calls[0].metadata;
  ASSERT_EQ(sent.entryCount(), expected.entryCount());
  EXPECT_EQ(TimestampOf(sent), 100);
  EXPECT_EQ(RequestIdOf(sent), 1);
}

TEST_F(ReprocessCycleTest, StartSubmitsOneOldestFramePerCallWhateverIsOutstanding) {
  Configure(1000);
  for (int32_t k = 1; k <= 3; ++k) AddFrame(k, int64_t{10} * k);
  EXPECT_EQ(hal->Start(), 0);
  EXPECT_EQ(hal->Start(), 0);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(10, kStreams), SubmitCall(20, kStreams)));
  // Both requests' inputs are queued in turn.
  zelk::StreamBuffer first{}, second{};
  host.FetchInput(first);
  host.FetchInput(second);
  EXPECT_EQ(first.buffer_id, 1);
  EXPECT_EQ(second.buffer_id, 2);
}

TEST_F(ReprocessCycleTest, EmptyReadyListLogsAndSucceeds) {
  Configure(2);
  EXPECT_EQ(hal->Start(), 0);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kNotReady)));
  // The started burst does not stand in the way of tearing down and configuring again.
  ASSERT_EQ(hal->Delete(), 0);
  log.Clear();
  Configure(2);
}

TEST_F(ReprocessCycleTest, NonNegativeSubmissionResultsAreAccepted) {
  for (int32_t status : {0, 1, 1000, INT32_MAX}) {
    SCOPED_TRACE(status);
    Configure(1000);
    AddFrame(1, 100);
    EXPECT_CALL(host, OnSubmitReprocRequest(_, 0, _)).WillOnce(Return(status));
    EXPECT_EQ(hal->Start(), 0);
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    EXPECT_EQ(input.buffer_id, 1);
    EXPECT_THAT(log.Lines(), IsEmpty());
    ASSERT_EQ(hal->Delete(), 0);
  }
}

TEST_F(ReprocessCycleTest, RefusedSubmissionReturnsItsBufferToTheHost) {
  Configure(2);
  EXPECT_CALL(host, OnSubmitReprocRequest(_, 0, _)).WillOnce(Return(-1)).WillRepeatedly(Return(0));
  AddFrame(1, 100);
  AddFrame(2, 200);  // submits frame 1: refused
  EXPECT_THAT(log.Lines(),
              ElementsAre(ErrorLine(lines::kSubmitFailed), ErrorLine(lines::kAddResultWrongState)));
  // Nothing will fetch the refused request's buffer: it goes back to the source stream whole.
  const std::vector<HostCall> refused = host.Records();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1].text, ReturnHostBufferCall(kSourceStreamId, 1));
  EXPECT_TRUE(SameBytes(refused[1].buffer, MakeBuffer(1, 100)));
  AddFrame(3, 300);  // two ready again: submits frame 2
  EXPECT_THAT(host.Calls(),
              ElementsAre(SubmitCall(100, kStreams), ReturnHostBufferCall(kSourceStreamId, 1),
                          SubmitCall(200, kStreams)));
  // The camera's fetch for the accepted request gets that request's buffer.
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, MakeBuffer(2, 200)));
}

TEST_F(ReprocessCycleTest, RefusedSubmissionsFailedReturnIsLogged) {
  Configure(1000);
  AddFrame(1, 100);
  EXPECT_CALL(host, OnSubmitReprocRequest(_, 0, _)).WillOnce(Return(-1));
  EXPECT_CALL(host, OnReturnHostBuffer(kSourceStreamId, _)).WillOnce(Return(-5));
  EXPECT_EQ(hal->Start(), -22);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::StartReturnFailed(-5)),
                                       ErrorLine(lines::kSubmitFailed)));
  // Taken out of the queue all the same.
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, ModuleEmptyBuffer()));
}

TEST_F(ReprocessCycleTest, SubmissionRefusedForEveryStatusBelowZero) {
  for (int32_t status : {-1, -22, INT32_MIN}) {
    SCOPED_TRACE(status);
    Configure(1000);
    AddFrame(1, 100);
    EXPECT_CALL(host, OnSubmitReprocRequest(_, 0, _)).WillOnce(Return(status));
    EXPECT_EQ(hal->Start(), -22);
    EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kSubmitFailed)));
    ASSERT_EQ(hal->Delete(), 0);
  }
}

TEST_F(ReprocessCycleTest, FetchWithNothingQueuedHandsOverTheEmptyBuffer) {
  Configure(2);
  zelk::StreamBuffer buffer = MakeBuffer(9, 9);
  host.FetchInput(buffer);
  EXPECT_TRUE(SameBytes(buffer, ModuleEmptyBuffer()));
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kNoQueuedInput)));
  // Nothing went in flight: giving it back returns nothing.
  host.GiveBackInput(buffer);
  EXPECT_THAT(host.Calls(), IsEmpty());
}

// A request outstanding at Delete is fetched afterwards and gets the empty buffer, whose
// identity is 0. The camera may change every field of it but the identity before it gives it
// back. Given back once a real input with identity 0 is in flight, it returns nothing: that
// input goes back at its own give-back.
struct EmptyGiveBackCase {
  const char* name;
  void (*change)(zelk::StreamBuffer&);
};
void PrintTo(const EmptyGiveBackCase& c, std::ostream* os) { *os << c.name; }

class EmptyGiveBackTest : public ReprocessCycleTest,
                          public ::testing::WithParamInterface<EmptyGiveBackCase> {
 protected:
  // Fetches the empty buffer for a request left outstanding by a Delete, then configures
  // again and puts `real` in flight. Returns the empty buffer as the camera got it.
  zelk::StreamBuffer FetchEmptyThenReal(const zelk::StreamBuffer& real) {
    Configure(1000);
    AddFrame(7, 100);
    EXPECT_EQ(hal->Start(), 0);  // the stale request
    EXPECT_EQ(hal->Delete(), 0);
    zelk::StreamBuffer stale{};
    host.FetchInput(stale);
    EXPECT_TRUE(SameBytes(stale, ModuleEmptyBuffer()));
    Configure(1000);
    zelk::StreamBuffer copy = real, unused{};
    hal->Process(copy, unused);
    const android::CameraMetadata result = MakeResult(real.timestamp, 1);
    hal->AddResult(&result);
    EXPECT_EQ(hal->Start(), 0);
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    EXPECT_TRUE(SameBytes(input, real));
    host.ClearCalls();
    return stale;
  }
};

TEST_P(EmptyGiveBackTest, ReturnsNothingAndLeavesAnInputWithIdentityZeroInFlight) {
  zelk::StreamBuffer real = MakeBuffer(0, 200);
  zelk::StreamBuffer stale = FetchEmptyThenReal(real);
  GetParam().change(stale);
  ASSERT_EQ(stale.buffer_id, 0);
  host.GiveBackInput(stale);
  EXPECT_THAT(host.Calls(), IsEmpty());
  host.GiveBackInput(real);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 0)));
  ASSERT_EQ(host.Records().size(), 1u);
  EXPECT_TRUE(SameBytes(host.Records()[0].buffer, real));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EmptyGiveBackTest,
    ::testing::Values(EmptyGiveBackCase{"Unchanged", [](zelk::StreamBuffer&) {}},
                      EmptyGiveBackCase{"ReleaseFence", [](zelk::StreamBuffer& b) { b.fence = 9; }},
                      EmptyGiveBackCase{"TimestampAndStream",
                                        [](zelk::StreamBuffer& b) {
                                          b.timestamp = 200;
                                          b.stream_id = kSourceStreamId;
                                        }},
                      EmptyGiveBackCase{"EveryHostByte",
                                        [](zelk::StreamBuffer& b) {
                                          zelk::StreamBuffer changed = MakeBuffer(0, 200);
                                          changed.buffer_id = b.buffer_id;
                                          b = changed;
                                        }}),
    [](const auto& param_info) { return param_info.param.name; });

// A real input that equals the empty buffer byte for byte is a host buffer like any other: its
// give-back returns it.
TEST_F(ReprocessCycleTest, RealInputEqualToTheEmptyBufferGoesBackAtItsGiveBack) {
  Configure(1);
  zelk::StreamBuffer lookalike = ModuleEmptyBuffer(), unused{};
  hal->Process(lookalike, unused);
  const android::CameraMetadata result = MakeResult(0, 1);
  hal->AddResult(&result);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  ASSERT_TRUE(SameBytes(input, ModuleEmptyBuffer()));
  EXPECT_THAT(log.Lines(), IsEmpty());  // a queued input, not the module's empty buffer
  host.ClearCalls();
  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 0)));
}

// An empty buffer that the camera fetched for a request of a configuration and never gave back
// is forgotten once that configuration's streams are deleted: a real input with identity 0 of
// the next configuration goes back at its own give-back.
struct ForgottenEmptyCase {
  const char* name;
  bool fetched_while_the_streams_go;
};
void PrintTo(const ForgottenEmptyCase& c, std::ostream* os) { *os << c.name; }

class ForgottenEmptyTest : public ReprocessCycleTest,
                           public ::testing::WithParamInterface<ForgottenEmptyCase> {};

TEST_P(ForgottenEmptyTest, AnEmptyBufferNeverGivenBackSwallowsNoLaterGiveBack) {
  Configure(1000);
  AddFrame(7, 100);
  ASSERT_EQ(hal->Start(), 0);  // the request the camera keeps
  zelk::StreamBuffer stale{};
  EXPECT_CALL(host, OnDeleteReprocStream(_, 0)).Times(::testing::AnyNumber());
  if (GetParam().fetched_while_the_streams_go) {
    EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([&](int32_t, int32_t) {
      host.FetchInput(stale);
      return 0;
    });
  } else {
    EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0))
        .WillOnce(Return(-1))
        .WillOnce(Return(0));
    ASSERT_EQ(hal->Delete(), -22);
    host.FetchInput(stale);
  }
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_TRUE(SameBytes(stale, ModuleEmptyBuffer()));
  Configure(1000);
  AddFrame(0, 200);
  ASSERT_EQ(hal->Start(), 0);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.ClearCalls();
  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 0)));
  // A give-back of the forgotten empty buffer after all finds nothing in flight.
  stale.fence = 9;
  host.GiveBackInput(stale);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 0)));
}

INSTANTIATE_TEST_SUITE_P(Fetches, ForgottenEmptyTest,
                         ::testing::Values(ForgottenEmptyCase{"AfterAFailedDelete", false},
                                           ForgottenEmptyCase{"WhileTheStreamsGo", true}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(ReprocessCycleTest, BurstEndKeepsTheSubmittedInputsAndDropsUnsubmittedFrames) {
  Configure(3);
  for (int32_t k = 1; k <= 3; ++k) AddFrame(k, int64_t{100} * k);  // frame 1 submitted
  ServeRequest(101);                                               // frame 2 submitted
  AddFrame(4, 400);
  AddFrame(5, 500);   // three ready again: frame 3 submitted while frame 2's request is out
  ServeRequest(102);  // frame 4 submitted
  AddFrame(6, 600);
  zelk::StreamBuffer half = MakeBuffer(7, 700);
  zelk::StreamBuffer unused{};
  hal->Process(half, unused);
  host.ClearCalls();
  log.Clear();

  ServeRequest(103);  // the burst's last output submits frame 5, then the burst ends
  EXPECT_THAT(host.Calls(),
              ElementsAre(ReturnHostBufferCall(kSourceStreamId, 3), SubmitCall(500, kStreams)));
  EXPECT_THAT(log.Lines(), IsEmpty());
  // The accepted requests' buffers stayed queued, each for its own request...
  for (int32_t id : {4, 5}) {
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    EXPECT_TRUE(SameBytes(input, MakeBuffer(id, int64_t{100} * id))) << id;
  }
  // ...while frame 6 (ready) and frame 7 (pending) were dropped without a host call, and the
  // module is no longer Started.
  host.ClearCalls();
  const android::CameraMetadata result = MakeResult(700, 7);
  hal->AddResult(&result);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  EXPECT_EQ(hal->Create(1, MakeParam(kYuv), MakeParam(kBlob), 0, 1, &meta, nullptr), -22);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAlreadyConfigured)));
}

// Frames of the next burst are ready when a burst's last output comes. The request submitted
// by that output is served with its own frame, and an input the camera fetched before the burst
// end stays with the camera until it gives it back.
TEST_F(ReprocessCycleTest, RequestsSubmittedAcrossABurstEndFetchTheirOwnFrames) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);  // A submitted
  AddFrame(3, 300);  // C ready before B's output
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.GiveBackInput(input);
  host.DeliverOutput(MakeBuffer(101, 0, kOutputStreamId));  // submits B
  zelk::StreamBuffer b_input{};
  host.FetchInput(b_input);
  host.DeliverOutput(MakeBuffer(102, 0, kOutputStreamId));  // submits C, then the burst ends
  zelk::StreamBuffer c_input{};
  host.FetchInput(c_input);
  host.ClearCalls();
  AddFrame(4, 400);
  AddFrame(5, 500);  // D submitted
  zelk::StreamBuffer d_input{};
  host.FetchInput(d_input);
  EXPECT_TRUE(SameBytes(b_input, MakeBuffer(2, 200)));
  EXPECT_TRUE(SameBytes(c_input, MakeBuffer(3, 300)));
  EXPECT_TRUE(SameBytes(d_input, MakeBuffer(4, 400)));
  // B's input went back neither at the burst end nor since: only at its give-back.
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(400, kStreams)));
  host.GiveBackInput(b_input);
  EXPECT_THAT(host.Calls(),
              ElementsAre(SubmitCall(400, kStreams), ReturnHostBufferCall(kSourceStreamId, 2)));
}

// Adds on another thread may complete a burst while Delete deletes the streams (played here
// from inside the host's DeleteReprocStream). Nothing they submit may stay queued past Delete:
// the next configuration's first request must fetch its own frame.
TEST_F(ReprocessCycleTest, AddsDuringDeleteLeaveNoInputForTheNextConfiguration) {
  Configure(2);
  EXPECT_CALL(host, OnDeleteReprocStream(_, 0)).Times(::testing::AnyNumber());
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([this](int32_t, int32_t) {
    AddFrame(5, 500);
    AddFrame(6, 600);  // two ready: the burst check runs while the streams go
    return 0;
  });
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)));
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAddResultWrongState)));

  // The frames kept from the Delete make the next burst, which Create submits, and each
  // request fetches its own.
  host.ClearCalls();
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 2, &meta, nullptr),
            kOutputStreamId);
  ASSERT_EQ(host.Calls().size(), 3u);
  EXPECT_EQ(host.Calls().back(), SubmitCall(500, kStreams));
  host.ClearCalls();
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, MakeBuffer(5, 500)));
  host.GiveBackInput(input);
  host.DeliverOutput(MakeBuffer(101, 0, kOutputStreamId));
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, MakeBuffer(6, 600)));
  EXPECT_THAT(host.Calls(),
              ElementsAre(ReturnHostBufferCall(kSourceStreamId, 5), SubmitCall(600, kStreams)));
}

// Frames handed over from inside a failing DeleteReprocStream (as another host thread would)
// find the module unconfigured. Once the failed Delete has put the flags back, a burst they
// completed starts, as their own burst check would have started it.
struct FailedDeleteCase {
  const char* name;
  uint32_t burst_size;
  int32_t frames_during_delete;
  std::vector<std::string> adds_lines;  // the adds' own lines, before Delete's
  bool submits;
};
void PrintTo(const FailedDeleteCase& c, std::ostream* os) { *os << c.name; }

class FailedDeleteTest : public ReprocessCycleTest,
                         public ::testing::WithParamInterface<FailedDeleteCase> {};

TEST_P(FailedDeleteTest, ABurstCompletedMeanwhileStartsWhenTheFlagsAreBack) {
  const FailedDeleteCase& c = GetParam();
  Configure(c.burst_size);
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([&](int32_t, int32_t) {
    for (int32_t k = 1; k <= c.frames_during_delete; ++k) AddFrame(k, int64_t{100} * k);
    return -1;
  });
  ASSERT_EQ(hal->Delete(), -22);
  std::vector<std::string> calls = {DeleteCall(kInputStreamId)};
  if (c.submits) calls.push_back(SubmitCall(100, kStreams));
  EXPECT_EQ(host.Calls(), calls);
  std::vector<LogLine> expected_lines;
  for (const std::string& line : c.adds_lines) expected_lines.push_back(ErrorLine(line));
  expected_lines.push_back(ErrorLine(lines::kDeleteFailed));
  EXPECT_EQ(log.Lines(), expected_lines);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  if (c.submits) {
    EXPECT_TRUE(SameBytes(input, MakeBuffer(1, 100)));
  } else {
    EXPECT_TRUE(SameBytes(input, ModuleEmptyBuffer()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FailedDeleteTest,
    ::testing::Values(FailedDeleteCase{"None", 2, 0, {}, false},
                      // Nothing became ready: no Start, and no line about an empty ready list.
                      FailedDeleteCase{"NoneWithBurstSizeZero", 0, 0, {}, false},
                      FailedDeleteCase{"HalfABurst", 2, 1, {}, false},
                      FailedDeleteCase{"AWholeBurst", 2, 2, {lines::kAddResultWrongState}, true},
                      FailedDeleteCase{"MoreThanABurst",
                                       2,
                                       3,
                                       {lines::kAddResultWrongState, lines::kAddBuffWrongState,
                                        lines::kAddResultWrongState},
                                       true}),
    [](const auto& param_info) { return param_info.param.name; });

// A failed Delete leaves the camera holding the requests whose queued inputs it returned. Each
// of those requests, however many, fetches the empty buffer, and a request submitted afterwards
// (by a later add, or by the failed Delete itself for a burst completed meanwhile) fetches its
// own frame. No fetch here is one with nothing queued for it.
struct StaleRequestsCase {
  const char* name;
  int32_t stale_requests;
  bool submitted_by_delete;
};
void PrintTo(const StaleRequestsCase& c, std::ostream* os) { *os << c.name; }

class StaleRequestsTest : public ReprocessCycleTest,
                          public ::testing::WithParamInterface<StaleRequestsCase> {};

std::vector<std::string> BreachLines(const std::vector<LogLine>& check_lines) {
  std::vector<std::string> breaches;
  for (const LogLine& line : check_lines) {
    if (line.message.rfind("breach ", 0) == 0) breaches.push_back(line.message);
  }
  return breaches;
}

TEST_P(StaleRequestsTest, EachStaleRequestFetchesTheEmptyBufferAndTheNextItsOwnFrame) {
  const StaleRequestsCase& c = GetParam();
  Configure(1);  // every completed frame is submitted at once
  for (int32_t k = 1; k <= c.stale_requests; ++k) AddFrame(k, int64_t{100} * k);
  host.ClearCalls();
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([&](int32_t, int32_t) {
    if (c.submitted_by_delete) AddFrame(9, 900);
    return -1;
  });
  ASSERT_EQ(hal->Delete(), -22);
  if (!c.submitted_by_delete) AddFrame(9, 900);
  std::vector<std::string> calls;
  for (int32_t k = 1; k <= c.stale_requests; ++k) {
    calls.push_back(ReturnHostBufferCall(kSourceStreamId, k));
  }
  calls.push_back(DeleteCall(kInputStreamId));
  calls.push_back(SubmitCall(900, kStreams));
  EXPECT_EQ(host.Calls(), calls);
  log.Clear();
  host.ClearCalls();

  std::vector<zelk::StreamBuffer> stale(static_cast<size_t>(c.stale_requests));
  for (zelk::StreamBuffer& input : stale) {
    host.FetchInput(input);
    EXPECT_TRUE(SameBytes(input, ModuleEmptyBuffer()));
  }
  zelk::StreamBuffer own{};
  host.FetchInput(own);
  EXPECT_TRUE(SameBytes(own, MakeBuffer(9, 900)));
  EXPECT_EQ(log.Lines(), std::vector<LogLine>(stale.size(), ErrorLine(lines::kNoQueuedInput)));
  EXPECT_THAT(BreachLines(log.CheckLines()), IsEmpty());

  // The empty buffers come back with a fence and return nothing; the frame goes back once.
  for (zelk::StreamBuffer& input : stale) {
    input.fence = 5;
    host.GiveBackInput(input);
  }
  EXPECT_THAT(host.Calls(), IsEmpty());
  host.GiveBackInput(own);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 9)));
  EXPECT_THAT(BreachLines(log.CheckLines()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Requests, StaleRequestsTest,
                         ::testing::Values(StaleRequestsCase{"OneThenALaterAdd", 1, false},
                                           StaleRequestsCase{"TwoThenALaterAdd", 2, false},
                                           StaleRequestsCase{"ThreeThenALaterAdd", 3, false},
                                           StaleRequestsCase{"TwoThenABurstCompletedDuringDelete",
                                                             2, true}),
                         [](const auto& param_info) { return param_info.param.name; });

// A successful Delete takes the places of its streams' requests with it: the next
// configuration's first request fetches its own frame.
TEST_F(ReprocessCycleTest, SuccessfulDeleteLeavesNoPlaceForTheNextConfiguration) {
  Configure(1);
  AddFrame(1, 100);  // submitted, never fetched
  ASSERT_EQ(hal->Delete(), 0);
  Configure(1);
  AddFrame(2, 200);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, MakeBuffer(2, 200)));
  EXPECT_THAT(log.Lines(), IsEmpty());
}

// A second failed Delete finds the stale requests' places taken by the empty buffer, which is no
// host buffer: nothing more goes back, and the requests still fetch the empty buffer. A frame
// with identity 0 and timestamp 0 handed over meanwhile is no buffer the module already holds.
TEST_F(ReprocessCycleTest, SecondFailedDeleteReturnsNothingMoreForTheStaleRequests) {
  Configure(1);
  AddFrame(1, 100);
  AddFrame(2, 200);
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillRepeatedly(Return(-1));
  ASSERT_EQ(hal->Delete(), -22);
  host.ClearCalls();
  ASSERT_EQ(hal->Delete(), -22);
  EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId)));
  host.ClearCalls();
  log.Clear();
  // The result first, so that the checks look for both halves among the queued inputs.
  const android::CameraMetadata result = MakeResult(0, 0);
  hal->AddResult(&result);
  zelk::StreamBuffer buffer = MakeBuffer(0, 0), unused{};
  hal->Process(buffer, unused);  // submitted behind the two stale requests
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(0, kStreams)));
  for (int k = 0; k < 2; ++k) {
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    EXPECT_TRUE(SameBytes(input, ModuleEmptyBuffer())) << k;
  }
  zelk::StreamBuffer own{};
  host.FetchInput(own);
  EXPECT_TRUE(SameBytes(own, MakeBuffer(0, 0)));
  EXPECT_THAT(BreachLines(log.CheckLines()), IsEmpty());
}

// A module that was not configured before the failed Delete (its output stream was never made)
// starts nothing afterwards: the adds have logged their refusals already.
TEST_F(ReprocessCycleTest, FailedDeleteOfAnUnconfiguredModuleStartsNothing) {
  EXPECT_CALL(host, OnCreateOutputReprocStream(_, _, _)).WillOnce(Return(-19));
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 2, &meta, nullptr),
            -19);
  host.ClearCalls();
  log.Clear();
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([this](int32_t, int32_t) {
    AddFrame(1, 100);
    AddFrame(2, 200);
    return -1;
  });
  ASSERT_EQ(hal->Delete(), -22);
  EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId)));
  EXPECT_THAT(log.Lines(),
              ElementsAre(ErrorLine(lines::kAddResultWrongState), ErrorLine(lines::kDeleteFailed)));
}

// A failed deletion leaves both flags as they were, a running burst included.
TEST_F(ReprocessCycleTest, FailedDeleteKeepsTheBurstRunning) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);  // Started: frame 1 submitted
  EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce(Return(-1));
  ASSERT_EQ(hal->Delete(), -22);
  log.Clear();
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  EXPECT_EQ(hal->Create(1, MakeParam(kYuv), MakeParam(kBlob), 0, 1, &meta, nullptr), -22);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAlreadyConfigured)));
  // Still configured: the next burst check submits.
  host.ClearCalls();
  AddFrame(3, 300);
  AddFrame(4, 400);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(300, kStreams)));
}

TEST_F(ReprocessCycleTest, GiveBackMatchesByIdentityAndReturnsTheStoredCopy) {
  Configure(1000);
  AddFrame(5, 100);
  AddFrame(5, 200);  // same identity, another frame
  hal->Start();
  hal->Start();
  zelk::StreamBuffer first{}, second{};
  host.FetchInput(first);
  host.FetchInput(second);
  host.ClearCalls();

  zelk::StreamBuffer altered = MakeBuffer(6, 999, 3);
  altered.buffer_id = 5;
  host.GiveBackInput(altered);
  const std::vector<HostCall> calls = host.Records();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, ReturnHostBufferCall(kSourceStreamId, 5));
  EXPECT_TRUE(SameBytes(calls[0].buffer, first));  // the one fetched first, unchanged

  host.GiveBackInput(altered);
  ASSERT_EQ(host.Records().size(), 2u);
  EXPECT_TRUE(SameBytes(host.Records()[1].buffer, second));
  zelk::StreamBuffer unknown = MakeBuffer(8, 100);
  host.GiveBackInput(unknown);
  EXPECT_EQ(host.Records().size(), 2u);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(ReprocessCycleTest, FailedInputReturnsAreLoggedAndForgotten) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);
  zelk::StreamBuffer first{};
  host.FetchInput(first);
  EXPECT_CALL(host, OnReturnHostBuffer(kSourceStreamId, _)).WillOnce(Return(-5));
  host.GiveBackInput(first);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::ReturnInputFailed(-5))));
  host.ClearCalls();
  host.GiveBackInput(first);  // already forgotten
  EXPECT_THAT(host.Calls(), IsEmpty());
}

TEST_F(ReprocessCycleTest, DeleteReturnsInFlightThenQueuedInputsEvenAfterAFailure) {
  Configure(1000);
  for (int32_t k = 1; k <= 4; ++k) AddFrame(k, int64_t{100} * k);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(hal->Start(), 0);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.FetchInput(input);  // frames 1 and 2 in flight, frame 3 queued, frame 4 ready
  host.ClearCalls();
  log.Clear();
  EXPECT_CALL(host, OnReturnHostBuffer(kSourceStreamId, _))
      .WillOnce(Return(7))
      .WillRepeatedly(Return(0));
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 1),
                                        ReturnHostBufferCall(kSourceStreamId, 2),
                                        ReturnHostBufferCall(kSourceStreamId, 3),
                                        DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)));
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::ReturnAllInputsFailed(7))));
}

TEST_F(ReprocessCycleTest, OutputsCountWithoutAClientAndWhenStartFails) {
  hal->ClearCallbacks();
  Configure(1);
  AddFrame(1, 100);
  host.ClearCalls();
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  ASSERT_EQ(hal->Delete(), 0);  // returns frame 1's input
  host.ClearCalls();
  log.Clear();
  // The camera still delivers: Start refuses, the output counts and ends the burst of one.
  // With nobody to give it back, the output goes back to its own stream, whole.
  const zelk::StreamBuffer output = MakeBuffer(101, 0, kOutputStreamId);
  host.DeliverOutput(output);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kCallbackWrongState)));
  const std::vector<HostCall> calls = host.Records();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, ReturnHostBufferCall(kOutputStreamId, 101));
  EXPECT_TRUE(SameBytes(calls[0].buffer, output));
}

TEST_F(ReprocessCycleTest, OutputWithoutAClientGoesBackAndAFailureIsLogged) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.GiveBackInput(input);
  hal->ClearCallbacks();
  host.ClearCalls();
  log.Clear();
  EXPECT_CALL(*client, DeliverBuffers(_, _)).Times(0);
  EXPECT_CALL(host, OnReturnHostBuffer(kOutputStreamId, _)).WillOnce(Return(-5));
  host.DeliverOutput(MakeBuffer(101, 0, kOutputStreamId));  // still submits frame 2
  EXPECT_THAT(host.Calls(),
              ElementsAre(ReturnHostBufferCall(kOutputStreamId, 101), SubmitCall(200, kStreams)));
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::ReturnOutputFailed(-5))));
  // A client registered again gets the next output, and nothing goes back for it.
  hal->SetCallbacks(client);
  host.ClearCalls();
  EXPECT_CALL(*client, DeliverBuffers(_, BytesEqual(MakeBuffer(102, 0, kOutputStreamId))));
  host.DeliverOutput(MakeBuffer(102, 0, kOutputStreamId));
  EXPECT_THAT(host.Calls(), IsEmpty());
}

// A module whose DeliverBuffers is overridden: it keeps what it is handed.
class OverridingModule : public recorder::CameraHal {
 public:
  using CameraHal::CameraHal;
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override {
    seen.push_back({input, output});
  }
  std::vector<std::pair<zelk::StreamBuffer, zelk::StreamBuffer>> seen;
};

class DeliverBuffersOverrideTest : public ReprocessCycleTest,
                                   public ::testing::WithParamInterface<bool> {};

// Every output goes through the virtual DeliverBuffers, with or without a client registered.
TEST_P(DeliverBuffersOverrideTest, ReachesTheOverrideWithEveryOutput) {
  const android::sp<OverridingModule> module = new OverridingModule(&host);
  if (GetParam()) module->SetCallbacks(client);
  EXPECT_CALL(*client, DeliverBuffers(_, _)).Times(0);
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  ASSERT_EQ(
      module->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 2, &meta, nullptr),
      kOutputStreamId);
  host.ClearCalls();
  const zelk::StreamBuffer output = MakeBuffer(101, 0, kOutputStreamId);
  host.DeliverOutput(output);
  ASSERT_EQ(module->seen.size(), 1u);
  EXPECT_TRUE(SameBytes(module->seen[0].first, ModuleEmptyBuffer()));
  EXPECT_TRUE(SameBytes(module->seen[0].second, output));
  EXPECT_THAT(host.Calls(), IsEmpty());  // the override took the output
  ASSERT_EQ(module->Delete(), 0);
}

INSTANTIATE_TEST_SUITE_P(Client, DeliverBuffersOverrideTest, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Registered" : "None";
                         });

TEST_F(ReprocessCycleTest, CountStartsAgainAfterABurstEnds) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);
  ServeRequest(101);
  ServeRequest(102);  // the burst of two ends
  AddFrame(3, 300);
  AddFrame(4, 400);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.ClearCalls();
  host.DeliverOutput(MakeBuffer(103, 0));  // the third output counts 1: frame 3 stays in flight
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(400, kStreams)));
  host.ClearCalls();
  host.DeliverOutput(MakeBuffer(104, 0));  // 2: the burst ends; frame 3 is still the camera's
  EXPECT_THAT(host.Calls(), IsEmpty());
  // Ended: the next two frames make a burst of their own and start it.
  AddFrame(5, 500);
  AddFrame(6, 600);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(500, kStreams)));
  host.ClearCalls();
  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 3)));
}

TEST_F(ReprocessCycleTest, BurstSizeZeroNeverEndsABurst) {
  Configure(0);
  AddFrame(1, 100);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.ClearCalls();
  for (int32_t k = 0; k < 3; ++k) host.DeliverOutput(MakeBuffer(101 + k, 0));
  EXPECT_THAT(host.Calls(), IsEmpty());  // no burst end: the input stays in flight
  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 1)));
}

TEST_F(ReprocessCycleTest, ReturnBuffUsesTheBuffersOwnStreamAndPassesTheStatus) {
  for (int32_t status : {0, 3, -19}) {
    host.ClearCalls();
    const zelk::StreamBuffer buffer = MakeBuffer(4, 44, 999);
    EXPECT_CALL(host, OnReturnHostBuffer(999, BytesEqual(buffer))).WillOnce(Return(status));
    EXPECT_EQ(hal->ReturnBuff(buffer), status);
    EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(999, 4)));
  }
  EXPECT_THAT(log.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zelk::testing
