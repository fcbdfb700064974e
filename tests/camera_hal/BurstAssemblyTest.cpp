// Pairing of buffers and results into ready frames, and the burst check after every add.

#include <system/camera_metadata.h>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What one ready frame held, read off its submission and its fetched input.
struct ReadyFrame {
  int32_t buffer_id;  // 0 for the all-zero buffer of a result-only frame
  bool zero_buffer;
  size_t result_entries;
  int32_t request_id;  // the first result's id, -1 without a result
  bool operator==(const ReadyFrame& o) const {
    return buffer_id == o.buffer_id && zero_buffer == o.zero_buffer &&
           result_entries == o.result_entries && request_id == o.request_id;
  }
};

void PrintTo(const ReadyFrame& f, std::ostream* os) {
  *os << "{buffer " << f.buffer_id << (f.zero_buffer ? " (zero)" : "") << ", entries "
      << f.result_entries << ", request " << f.request_id << "}";
}

constexpr size_t kResultEntries = 4;  // what MakeResult puts in

class BurstAssemblyTest : public CameraHalTest {
 protected:
  void SendBuffer(int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp, kSourceStreamId);
    zelk::StreamBuffer second = MakeBuffer(77, 77);
    EXPECT_EQ(hal->Process(buffer, second), 1);
    EXPECT_TRUE(SameBytes(second, MakeBuffer(77, 77)));
  }
  void SendResult(int32_t id, int64_t timestamp) {
    const android::CameraMetadata result = MakeResult(timestamp, id);
    hal->AddResult(&result);
  }

  // Submits every ready frame, oldest first, and reads back what each held.
  std::vector<ReadyFrame> DrainReady() {
    std::vector<ReadyFrame> frames;
    for (;;) {
      host.ClearCalls();
      log.Clear();
      hal->Start();
      const std::vector<HostCall> calls = host.Records();
      if (calls.empty()) break;
      zelk::StreamBuffer input{};
      host.FetchInput(input);
      const zelk::StreamBuffer zero{};
      const android::CameraMetadata& metadata = calls.back().metadata;
      frames.push_back(ReadyFrame{input.buffer_id, SameBytes(input, zero), metadata.entryCount(),
                                  RequestIdOf(metadata)});
    }
    return frames;
  }
};

struct Half {
  char kind;  // 'B' buffer, 'R' result
  int32_t id;
  int64_t timestamp;
};

struct PairingCase {
  const char* name;
  std::vector<Half> halves;
  std::vector<ReadyFrame> ready;
  std::vector<int32_t> returned = {};  // buffers that went back to the host while pairing
};
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

class PairingTest : public BurstAssemblyTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingTest, ReadyFramesHoldTheirPairedHalvesInCompletionOrder) {
  Configure(1000);
  for (const Half& half : GetParam().halves) {
    if (half.kind == 'B') {
      SendBuffer(half.id, half.timestamp);
    } else {
      SendResult(half.id, half.timestamp);
    }
  }
  std::vector<std::string> returns;
  for (int32_t id : GetParam().returned)
    returns.push_back(ReturnHostBufferCall(kSourceStreamId, id));
  EXPECT_EQ(host.Calls(), returns);
  EXPECT_THAT(log.Lines(), IsEmpty());
  EXPECT_THAT(DrainReady(), ElementsAreArray(GetParam().ready));
}

constexpr int64_t kT = 1'000'000'007;

INSTANTIATE_TEST_SUITE_P(
    Sequences, PairingTest,
    ::testing::Values(
        PairingCase{
            "BufferThenResult", {{'B', 1, kT}, {'R', 1, kT}}, {{1, false, kResultEntries, 1}}},
        PairingCase{
            "ResultThenBuffer", {{'R', 1, kT}, {'B', 1, kT}}, {{1, false, kResultEntries, 1}}},
        PairingCase{"OffByOne", {{'B', 1, kT}, {'R', 1, kT + 1}}, {}},
        PairingCase{"HighBitDiffers", {{'B', 1, kT}, {'R', 1, kT | (int64_t{1} << 62)}}, {}},
        PairingCase{
            "NegativeTimestamps", {{'R', 1, -kT}, {'B', 1, -kT}}, {{1, false, kResultEntries, 1}}},
        // Only a buffer and a result make a frame: a second buffer takes the first one's place
        // and the first goes back; results join until the buffer comes.
        PairingCase{"SecondBufferWaitsForTheResultAndReturnsTheFirst",
                    {{'B', 1, kT}, {'B', 2, kT}},
                    {},
                    {1}},
        // The same buffer (its identity) handed over again is one buffer: nothing goes back
        // now, and it goes back once, as its request's input.
        PairingCase{"SameBufferAgainReturnsNothingAndPairs",
                    {{'B', 1, kT}, {'B', 1, kT}, {'R', 3, kT}},
                    {{1, false, kResultEntries, 3}}},
        PairingCase{"ReplacedBufferPairsWithTheLaterResult",
                    {{'B', 1, kT}, {'B', 2, kT}, {'R', 3, kT}},
                    {{2, false, kResultEntries, 3}},
                    {1}},
        PairingCase{"TwoResultsWithoutABufferMakeNoFrame", {{'R', 1, kT}, {'R', 2, kT}}, {}},
        PairingCase{"ResultPartsJoinUntilTheBufferComes",
                    {{'R', 1, kT}, {'R', 2, kT}, {'B', 3, kT}},
                    {{3, false, 2 * kResultEntries, 1}}},
        PairingCase{"HalvesAfterAFrameIsReadyOpenANewEntry",
                    {{'B', 1, kT}, {'R', 1, kT}, {'B', 2, kT}, {'B', 3, kT}, {'R', 3, kT}},
                    {{1, false, kResultEntries, 1}, {3, false, kResultEntries, 3}},
                    {2}},
        PairingCase{
            "SameTimestampThreeTimes",
            {{'B', 1, kT}, {'R', 1, kT}, {'B', 2, kT}, {'R', 2, kT}, {'B', 3, kT}, {'R', 3, kT}},
            {{1, false, kResultEntries, 1},
             {2, false, kResultEntries, 2},
             {3, false, kResultEntries, 3}}},
        PairingCase{"CompletionOrderNotArrivalOrder",
                    {{'B', 1, 10}, {'B', 2, 20}, {'R', 2, 20}, {'R', 1, 10}},
                    {{2, false, kResultEntries, 2}, {1, false, kResultEntries, 1}}},
        PairingCase{"FirstPendingMatchWins",
                    {{'B', 1, 10}, {'R', 2, 20}, {'R', 3, 10}, {'B', 4, 20}},
                    {{1, false, kResultEntries, 3}, {4, false, kResultEntries, 2}}}),
    [](const ::testing::TestParamInfo<PairingCase>& param_info) { return param_info.param.name; });

// Two buffers with one timestamp before the result, through a whole burst of one: what goes
// back, and when. The second record differs from the first in a host byte either way.
struct SecondBufferCase {
  const char* name;
  int32_t second_id;
  int32_t second_stream;
  bool first_goes_back_at_once;
};
void PrintTo(const SecondBufferCase& c, std::ostream* os) { *os << c.name; }

class SecondBufferTest : public BurstAssemblyTest,
                         public ::testing::WithParamInterface<SecondBufferCase> {};

TEST_P(SecondBufferTest, EachBufferGoesBackOnceAndTheLatestRecordIsFetched) {
  const SecondBufferCase& c = GetParam();
  Configure(1);
  const zelk::StreamBuffer first = MakeBuffer(5, 500, kSourceStreamId);
  zelk::StreamBuffer second = MakeBuffer(5, 500, kSourceStreamId);
  second.buffer_id = c.second_id;
  second.stream_id = c.second_stream;
  second.host_reserved3[0] ^= 0xFF;
  zelk::StreamBuffer copy = first, unused{};
  hal->Process(copy, unused);
  copy = second;
  hal->Process(copy, unused);
  SendResult(1, 500);  // submits
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, second));
  host.GiveBackInput(input);
  host.DeliverOutput(MakeBuffer(101, 0, kOutputStreamId));

  std::vector<std::string> expected;
  if (c.first_goes_back_at_once) expected.push_back(ReturnHostBufferCall(kSourceStreamId, 5));
  expected.push_back(SubmitCall(500, {kInputStreamId, kOutputStreamId}));
  expected.push_back(ReturnHostBufferCall(kSourceStreamId, c.second_id));
  EXPECT_EQ(host.Calls(), expected);
  const std::vector<HostCall> calls = host.Records();
  ASSERT_EQ(calls.size(), expected.size());
  EXPECT_TRUE(SameBytes(calls.back().buffer, second));
  if (c.first_goes_back_at_once) {
    EXPECT_TRUE(SameBytes(calls.front().buffer, first));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, SecondBufferTest,
    ::testing::Values(SecondBufferCase{"SameIdentity", 5, kSourceStreamId, false},
                      SecondBufferCase{"AnotherIdentity", 6, kSourceStreamId, true},
                      // Another stream's buffer that has the same identity is another
                      // buffer: the first goes back to its own stream.
                      SecondBufferCase{"SameIdentityOfAnotherStream", 5, 8, true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(BurstAssemblyTest, FailedReturnOfAReplacedBufferIsLogged) {
  Configure(1000);
  SendBuffer(1, kT);
  EXPECT_CALL(host, OnReturnHostBuffer(kSourceStreamId, ::testing::_))
      .WillOnce(::testing::Return(-5));
  SendBuffer(2, kT);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 1)));
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::AddBuffReturnFailed(-5))));
}

TEST_F(BurstAssemblyTest, ResultWithoutUsableTimestampIsDropped) {
  Configure(1);
  ASSERT_EQ(hal->Delete(), 0);  // burst size stays 1, so any counted add would call Start
  SendBuffer(1, kT);
  SendResult(1, kT);  // one ready frame left from before
  host.ClearCalls();
  log.Clear();

  android::CameraMetadata no_timestamp;
  android::CameraMetadata empty_timestamp;
  const int32_t request_id = 3;
  no_timestamp.update(ANDROID_REQUEST_ID, &request_id, 1);
  empty_timestamp.update(ANDROID_REQUEST_ID, &request_id, 1);
  empty_timestamp.update(ANDROID_SENSOR_TIMESTAMP, static_cast<const int64_t*>(nullptr), 0);
  for (const android::CameraMetadata* result : {&no_timestamp, &empty_timestamp}) {
    hal->AddResult(result);
  }
  // Neither result reached the lists or the burst check.
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kTimestampMissing),
                                       ErrorLine(lines::kTimestampMissing)));
  EXPECT_THAT(host.Calls(), IsEmpty());
}

TEST_F(BurstAssemblyTest, BurstOfThreeStartsOnTheThirdFrameAndAgainWhenRefilled) {
  Configure(3);
  AddFrame(1, 100);
  AddFrame(2, 200);
  EXPECT_THAT(host.Calls(), IsEmpty());
  AddFrame(3, 300);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(100, {kInputStreamId, kOutputStreamId})));
  host.ClearCalls();
  SendBuffer(4, 400);  // opens a pending entry: two ready, no Start
  EXPECT_THAT(host.Calls(), IsEmpty());
  SendResult(4, 400);  // back to three ready
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(200, {kInputStreamId, kOutputStreamId})));
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(BurstAssemblyTest, BurstSizeZeroStartsOnEveryAdd) {
  Configure(0);
  SendBuffer(1, 100);  // nothing ready: Start logs its own line, no wrong-state line
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kNotReady)));
  EXPECT_THAT(host.Calls(), IsEmpty());
  SendResult(1, 100);
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(100, {kInputStreamId, kOutputStreamId})));
}

// Burst sizes are unsigned 32-bit counts: one with the top bit set is a size no burst reaches,
// not a negative one that every count passes.
TEST_F(BurstAssemblyTest, BurstSizeWithTheTopBitSetIsNeverReached) {
  Configure(0x80000000u);
  AddFrame(1, 100);
  AddFrame(2, 200);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
  EXPECT_THAT(DrainReady(), ElementsAre(ReadyFrame{1, false, kResultEntries, 1},
                                        ReadyFrame{2, false, kResultEntries, 2}));
}

TEST_F(BurstAssemblyTest, BeforeCreateFramesPairWithoutStarting) {
  AddFrame(1, 100);
  AddFrame(2, 200);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
  Configure(1000);
  EXPECT_THAT(DrainReady(), ElementsAre(ReadyFrame{1, false, kResultEntries, 1},
                                        ReadyFrame{2, false, kResultEntries, 2}));
}

TEST_F(BurstAssemblyTest, AfterDeleteCountedAddsLogWrongStateAndKeepTheirFrames) {
  Configure(2);
  ASSERT_EQ(hal->Delete(), 0);
  host.ClearCalls();
  AddFrame(1, 100);  // one ready: below the burst size
  EXPECT_THAT(log.Lines(), IsEmpty());
  SendBuffer(2, 200);  // still one ready
  SendResult(2, 200);  // two ready: Start refuses
  SendBuffer(3, 300);  // a pending entry, two ready: counted again
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAddResultWrongState),
                                       ErrorLine(lines::kAddBuffWrongState)));
  EXPECT_THAT(host.Calls(), IsEmpty());
  Configure(1000);
  EXPECT_THAT(DrainReady(), ElementsAre(ReadyFrame{1, false, kResultEntries, 1},
                                        ReadyFrame{2, false, kResultEntries, 2}));
}

// The count of ready frames reaches the burst size exactly when it should, for odd and even
// sizes and counts: on a deleted module every counted add calls Start, which refuses and
// leaves the frames, so each add past the threshold logs its wrong-state line.
TEST_F(BurstAssemblyTest, EveryAddAtOrAboveTheBurstSizeIsCounted) {
  for (const uint32_t burst_size : {1u, 2u, 3u, 4u, 5u, 8u}) {
    SCOPED_TRACE(burst_size);
    ASSERT_EQ(hal->Delete(), 0);
    Configure(burst_size);
    ASSERT_EQ(hal->Delete(), 0);
    host.ClearCalls();
    log.Clear();
    std::vector<LogLine> expected;
    for (uint32_t frame = 1; frame <= burst_size + 2; ++frame) {
      const auto id = static_cast<int32_t>(frame);
      AddFrame(id, 1000 * static_cast<int64_t>(frame));
      if (frame - 1 >= burst_size) expected.push_back(ErrorLine(lines::kAddBuffWrongState));
      if (frame >= burst_size) expected.push_back(ErrorLine(lines::kAddResultWrongState));
    }
    EXPECT_THAT(log.Lines(), ElementsAreArray(expected));
    EXPECT_THAT(host.Calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace zelk::testing
