// Create, ValidateInput and Delete.

#include <system/camera_metadata.h>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::SetArgPointee;

// Checks how the camera module is configured and torn down: which host calls Create and Delete
// make, in what order, what they return and which error lines they log. Create builds the
// arguments, CreateDefault supplies metadata that offers the default formats, and SubmitOneFrame
// makes the module show its stream lists through the ids in a request. The tests share the
// fixture's mock host, log and module, and clear the recorded calls where only a later step's
// calls matter. The parameterised fixtures further down derive from this class, so a change to its
// defaults, such as the burst of 4, reaches them too.
class StreamConfigTest : public CameraHalTest {
 protected:
  int32_t Create(const android::CameraMetadata& meta, int32_t input_format = kYuv,
                 int32_t output_format = kBlob, uint32_t burst_size = 4) {
    // Input and output get different sizes, so swapped parameters would show up in the recorded
    // host calls. The sizes, the 9 and the default burst of 4 are repeated in the expected strings
    // below and must change together with them.
    return hal->Create(kSourceStreamId, MakeParam(input_format, 640, 480),
                       MakeParam(output_format, 320, 240), 9, burst_size, &meta, nullptr);
  }
  int32_t CreateDefault(uint32_t burst_size = 4) {
    return Create(MakeStaticMeta(DefaultFormatsMap()), kYuv, kBlob, burst_size);
  }
  // The streams each request names, read off one submission.
  std::vector<std::string> SubmitOneFrame() {
    // Drops the calls made by Create, so that the result holds the submission alone. With a burst
    // of 4 the single frame is not enough to be submitted by itself, and Start sends the partial
    // burst. The frame's timestamp, 100, is what callers expect in the request.
    host.ClearCalls();
    AddFrame(1, 100);
    hal->Start();
    return host.Calls();
  }
};

const std::string kCreateInput =
    "CreateInputReprocStream(width=640, height=480, format=0x23, reserved=0)";
const std::string kCreateOutput =
    "CreateOutputReprocStream(width=320, height=240, format=0x21, reserved=0,0, mode=3, burst=4, "
    "reserved=0, arg=9)";
// The same call for tests that create with a burst of 2; the burst size is the one difference from
// the string above.
const std::string kCreateOutputOfTwo =
    "CreateOutputReprocStream(width=320, height=240, format=0x21, reserved=0,0, mode=3, burst=2, "
    "reserved=0, arg=9)";

TEST_F(StreamConfigTest, CreateMakesInputThenOutputStreamAndReturnsOutputId) {
  EXPECT_EQ(CreateDefault(), kOutputStreamId);
  EXPECT_THAT(host.Calls(), ElementsAre(kCreateInput, kCreateOutput));
  EXPECT_TRUE(host.HasStreamCallbacks());
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(StreamConfigTest, OutputStreamIdZeroIsReturned) {
  // The host reports the new id through its third argument and success through its return value.
  // Zero is a valid id here, so Create must judge success by the status and not by the id.
  ON_CALL(host, OnCreateOutputReprocStream(_, _, _))
      .WillByDefault(DoAll(SetArgPointee<2>(0), Return(0)));
  EXPECT_EQ(CreateDefault(), 0);
}

TEST_F(StreamConfigTest, SecondCreateIsRefusedWithoutHostCall) {
  ASSERT_EQ(CreateDefault(), kOutputStreamId);
  host.ClearCalls();
  EXPECT_EQ(CreateDefault(), -22);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAlreadyConfigured)));
  // The refused Create must leave the first configuration as it was: each stream id appears once
  // in the request, not twice.
  EXPECT_THAT(SubmitOneFrame(), ElementsAre(SubmitCall(100, {kInputStreamId, kOutputStreamId})));
}

struct FormatsCase {
  const char* name;
  // A flat list of entries, each an input format, a count and that many output formats. {34, 2,
  // 33, 35, 35, 3, 1, 2, 33} reads as 34 to 33 or 35, then 35 to 1, 2 or 33. The first 35 is an
  // output of 34, so a walk has to step by the counts and cannot simply search for the input
  // format.
  std::vector<int32_t> map;
  int32_t input;
  int32_t output;
  bool accepted;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of dumping the struct.
void PrintTo(const FormatsCase& c, std::ostream* os) { *os << c.name; }

class FormatsMapTest : public StreamConfigTest,
                       public ::testing::WithParamInterface<FormatsCase> {};

// Static metadata whose block holds the map and not a byte more, as a camera's may: a read
// past the map's end leaves the heap block, which the address-sanitised build reports.
android::CameraMetadata MakeCompactStaticMeta(const std::vector<int32_t>& map) {
  const size_t data_size = calculate_camera_metadata_entry_data_size(TYPE_INT32, map.size());
  // Room for one entry and its data, nothing spare. The size check below confirms it: if the
  // allocated and compact sizes differed, a read past the map could stay inside the block and go
  // unnoticed.
  camera_metadata_t* block = allocate_camera_metadata(1, data_size);
  EXPECT_EQ(add_camera_metadata_entry(block, ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP,
                                      map.data(), map.size()),
            0);
  EXPECT_EQ(get_camera_metadata_size(block), get_camera_metadata_compact_size(block));
  // CameraMetadata takes ownership of the block and frees it, so it must not be freed here.
  return android::CameraMetadata(block);
}

TEST_P(FormatsMapTest, WalksEntriesAndRefusesWhatTheMapDoesNotOffer) {
  const FormatsCase& c = GetParam();
  const int32_t result = Create(MakeCompactStaticMeta(c.map), c.input, c.output);
  if (c.accepted) {
    EXPECT_EQ(result, kOutputStreamId);
    EXPECT_THAT(log.Lines(), IsEmpty());
    return;
  }
  EXPECT_EQ(result, -22);
  // The formats are checked before any stream is made, so a refusal leaves nothing on the host to
  // undo.
  EXPECT_THAT(host.Calls(), IsEmpty());
  char in_hex[16], out_hex[16];
  // The cast makes negative formats print as their 32-bit pattern: -1 becomes 0xffffffff, which is
  // 10 characters plus the terminator and fits the 16-byte buffer.
  std::snprintf(in_hex, sizeof(in_hex), "0x%x", static_cast<unsigned>(c.input));
  std::snprintf(out_hex, sizeof(out_hex), "0x%x", static_cast<unsigned>(c.output));
  // Two lines are expected in this order: the format check names the refused pair, then Create
  // reports that its parameters were wrong.
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::FormatRefused(in_hex, out_hex)),
                                       ErrorLine(lines::kWrongInputParameters)));
}

// A count that runs past the end voids its entry rather than being cut short: {35, 3, 33} is
// refused although 33 is there. In CountNearInt32Max the outputs start at index 5, and 5 +
// 2147483645 is 2147483650, beyond a signed 32-bit index. In CountOfAQuarterOfTheAddressSpace,
// 0x40000000 entries of 4 bytes are 2^32 bytes, which would wrap to 0 and land on the matching 35
// at index 2. A match found before a broken entry still counts.
INSTANTIATE_TEST_SUITE_P(
    Maps, FormatsMapTest,
    ::testing::Values(
        FormatsCase{"ThirdOutputOfSecondEntry", {34, 2, 33, 35, 35, 3, 1, 2, 33}, 35, 33, true},
        FormatsCase{"OutputOnlyUnderAnotherInput", {34, 2, 33, 35, 35, 3, 1, 2, 33}, 35, 34, false},
        FormatsCase{"LaterEntryWithSameInput", {35, 1, 1, 35, 1, 33}, 35, 33, true},
        FormatsCase{"EntryWithNoOutputs", {35, 0, 35, 1, 33}, 35, 33, true},
        FormatsCase{"InputNotInMap", {34, 1, 33}, 35, 33, false},
        FormatsCase{"EmptyMap", {}, 35, 33, false},
        FormatsCase{"NegativeFormatsPrintAsHex", {35, 1, 33}, -1, 33, false},
        // Malformed maps: nothing past the end is read and the walk always moves on.
        FormatsCase{"NegativeCount", {35, -1, 33, 35, 1, 33}, 35, 33, false},
        FormatsCase{"MostNegativeCount", {35, INT32_MIN, 33}, 35, 33, false},
        FormatsCase{"CountPastTheEnd", {35, 3, 33}, 35, 33, false},
        FormatsCase{"HugeCountPastTheEnd", {35, INT32_MAX, 33}, 35, 33, false},
        // Counts whose end lies past 2^31 entries or 2^32 bytes, where a walk in 32-bit positions
        // or byte sizes would wrap (the second one onto the entry that matches).
        FormatsCase{"CountNearInt32Max", {34, 1, 33, 35, INT32_MAX - 2, 35, 1, 33}, 35, 33, false},
        FormatsCase{"CountOfAQuarterOfTheAddressSpace", {34, 0x40000000, 35, 1, 33}, 35, 33, false},
        FormatsCase{"TrailingInputWithoutCount", {34, 1, 33, 35}, 35, 33, false},
        FormatsCase{"TrailingOutputFormatWithoutCount", {35, 1, 33, 34}, 35, 34, false},
        FormatsCase{"MatchBeforeATruncatedEntry", {35, 1, 33, 34, 7}, 35, 33, true}),
    [](const ::testing::TestParamInfo<FormatsCase>& param_info) { return param_info.param.name; });

// Metadata without the map entry differs from the EmptyMap case above, where the entry exists with
// no values: the missing entry adds a line of its own before the two usual refusal lines.
TEST_F(StreamConfigTest, MissingFormatsMapLogsThreeLines) {
  const int32_t result = Create(android::CameraMetadata());
  EXPECT_EQ(result, -22);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kNoFormatsMap),
                                       ErrorLine(lines::FormatRefused("0x23", "0x21")),
                                       ErrorLine(lines::kWrongInputParameters)));
}

TEST_F(StreamConfigTest, ValidateInputReadsNoModuleState) {
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  EXPECT_EQ(hal->ValidateInput(meta, MakeParam(kYuv), MakeParam(kBlob)), 0);
  // The same two formats swapped are refused, because the map is directional: offering 35 to 33
  // does not offer 33 to 35.
  EXPECT_EQ(hal->ValidateInput(meta, MakeParam(kBlob), MakeParam(kYuv)), -22);
  // Still Idle: configuration is untouched by validation.
  EXPECT_EQ(CreateDefault(), kOutputStreamId);
}

struct StreamFailureCase {
  const char* name;
  bool input_fails;
  // Any nonzero value is a failure, positive ones included, which is why the cases use both signs.
  int32_t status;
};
void PrintTo(const StreamFailureCase& c, std::ostream* os) { *os << c.name; }

class StreamCreationFailureTest : public StreamConfigTest,
                                  public ::testing::WithParamInterface<StreamFailureCase> {};

TEST_P(StreamCreationFailureTest, ReturnsHostStatusAndStaysUnconfigured) {
  const StreamFailureCase& c = GetParam();
  if (c.input_fails) {
    EXPECT_CALL(host, OnCreateInputReprocStream(_, _)).WillOnce(Return(c.status));
  } else {
    EXPECT_CALL(host, OnCreateOutputReprocStream(_, _, _)).WillOnce(Return(c.status));
  }
  // Create hands the host's status back unchanged, so the positive statuses 3 and 1 come back as
  // they are and are not turned into -22.
  EXPECT_EQ(CreateDefault(), c.status);
  if (c.input_fails) {
    EXPECT_THAT(host.Calls(), ElementsAre(kCreateInput));
    EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::InputStreamFailed(c.status))));
  } else {
    EXPECT_THAT(host.Calls(), ElementsAre(kCreateInput, kCreateOutput));
    EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::OutputStreamFailed(c.status))));
  }
  // Not configured: nothing is submitted.
  EXPECT_EQ(hal->Start(), -22);

  // Delete removes the input stream that was made, if any.
  host.ClearCalls();
  // Delete has to work on a module that never became configured, since a Create that failed at the
  // output stream has already made the input stream.
  EXPECT_EQ(hal->Delete(), 0);
  if (c.input_fails) {
    EXPECT_THAT(host.Calls(), IsEmpty());
  } else {
    EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId)));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StreamCreationFailureTest,
                         ::testing::Values(StreamFailureCase{"InputNegative", true, -19},
                                           StreamFailureCase{"InputPositive", true, 3},
                                           StreamFailureCase{"OutputNegative", false, -12},
                                           StreamFailureCase{"OutputPositive", false, 1}),
                         [](const ::testing::TestParamInfo<StreamFailureCase>& param_info) {
                           // The case name becomes the suffix of the test name, so it must be
                           // unique within the suite and hold only letters, digits and
                           // underscores.
                           return param_info.param.name;
                         });

// An id joins the list as its stream is created, and a failed Create does not take it out. The
// first Create makes the input stream and fails on the output, so 99 is not recorded; the second
// adds an input and an output id, which gives input, input, output.
TEST_F(StreamConfigTest, IdOfAFailedCreateStaysInEveryRequest) {
  EXPECT_CALL(host, OnCreateOutputReprocStream(_, _, _))
      .WillOnce(DoAll(SetArgPointee<2>(99), Return(-1)))
      .WillRepeatedly(DoAll(SetArgPointee<2>(kOutputStreamId), Return(0)));
  ASSERT_EQ(CreateDefault(1), -1);
  ASSERT_EQ(CreateDefault(1), kOutputStreamId);
  EXPECT_THAT(SubmitOneFrame(),
              ElementsAre(SubmitCall(100, {kInputStreamId, kInputStreamId, kOutputStreamId})));
}

// A burst's worth of frames paired while the module had no streams is submitted by the Create
// that makes them, without waiting for a further add; less than a burst waits.
enum class Handover { kBeforeTheFirstCreate, kAfterDelete, kDuringASuccessfulDelete };
struct PairedBeforeCreateCase {
  const char* name;
  Handover handover;
  int32_t frames;
  // What the host answers to each submission; a negative value means it refused the request.
  int32_t submit_status;
  int32_t output_stream_status;
  std::vector<std::string> lines;  // Create's own
};
void PrintTo(const PairedBeforeCreateCase& c, std::ostream* os) { *os << c.name; }

class PairedBeforeCreateTest : public StreamConfigTest,
                               public ::testing::WithParamInterface<PairedBeforeCreateCase> {
 protected:
  // Hands over c.frames frames, with timestamps 100, 200 and so on, at a moment when the module
  // has no usable streams. Except before the first Create, it configures the module with a burst
  // of 2 first and then deletes that configuration.
  void HandOver(const PairedBeforeCreateCase& c) {
    const auto add_frames = [this, &c] {
      for (int32_t k = 1; k <= c.frames; ++k) AddFrame(k, int64_t{100} * k);
    };
    if (c.handover == Handover::kBeforeTheFirstCreate) return add_frames();
    ASSERT_EQ(CreateDefault(2), kOutputStreamId);
    if (c.handover == Handover::kAfterDelete) {
      ASSERT_EQ(hal->Delete(), 0);
      return add_frames();
    }
    EXPECT_CALL(host, OnDeleteReprocStream(_, 0)).Times(::testing::AnyNumber());
    // Google Mock tries the newest expectation first, so this one takes the input stream's
    // deletion and the general one above takes the rest. The frames enter the module from inside
    // Delete's own host call, and the next Create must still submit them, so Delete may not clear
    // its lists after this point. The lambda refers to locals, so Delete has to run before this
    // function returns.
    EXPECT_CALL(host, OnDeleteReprocStream(kInputStreamId, 0)).WillOnce([&](int32_t, int32_t) {
      add_frames();
      return 0;
    });
    ASSERT_EQ(hal->Delete(), 0);
  }
};

TEST_P(PairedBeforeCreateTest, CreateSubmitsAWholeBurstOnce) {
  const PairedBeforeCreateCase& c = GetParam();
  HandOver(c);
  host.ClearCalls();
  log.Clear();
  EXPECT_CALL(host, OnSubmitReprocRequest(_, _, _)).WillRepeatedly(Return(c.submit_status));
  EXPECT_CALL(host, OnCreateOutputReprocStream(_, _, _))
      .WillOnce(DoAll(SetArgPointee<2>(kOutputStreamId), Return(c.output_stream_status)));
  // The submission's outcome does not affect the result: even when the camera refuses the request,
  // Create returns the output stream id.
  EXPECT_EQ(CreateDefault(2),
            c.output_stream_status == 0 ? kOutputStreamId : c.output_stream_status);
  std::vector<std::string> calls = {kCreateInput, kCreateOutputOfTwo};
  // One request is expected for a whole burst of 2, stamped 100 after its first frame. With 3
  // frames there is still just one, and with 1 frame there is none. After a refusal only buffer 1
  // goes back, as the second frame was not submitted.
  if (c.output_stream_status == 0 && c.frames >= 2) {
    calls.push_back(SubmitCall(100, {kInputStreamId, kOutputStreamId}));
    if (c.submit_status < 0) calls.push_back(ReturnHostBufferCall(kSourceStreamId, 1));
  }
  EXPECT_EQ(host.Calls(), calls);
  std::vector<LogLine> lines;
  for (const std::string& line : c.lines) lines.push_back(ErrorLine(line));
  EXPECT_EQ(log.Lines(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PairedBeforeCreateTest,
    ::testing::Values(
        PairedBeforeCreateCase{
            "BeforeTheFirstCreate", Handover::kBeforeTheFirstCreate, 2, 0, 0, {}},
        PairedBeforeCreateCase{"BetweenDeleteAndCreate", Handover::kAfterDelete, 3, 0, 0, {}},
        PairedBeforeCreateCase{
            "DuringASuccessfulDelete", Handover::kDuringASuccessfulDelete, 2, 0, 0, {}},
        PairedBeforeCreateCase{"HalfABurst", Handover::kAfterDelete, 1, 0, 0, {}},
        // A full camera refuses: the frame goes back, Create logs that nothing started, and
        // still succeeds.
        PairedBeforeCreateCase{"RefusedByAFullCamera",
                               Handover::kAfterDelete,
                               2,
                               -16,
                               0,
                               {lines::kSubmitFailed, lines::kCreateStartFailed}},
        // A failed Create leaves the module unconfigured: no Start, no line of its own.
        PairedBeforeCreateCase{"FailedOutputStream",
                               Handover::kAfterDelete,
                               2,
                               0,
                               -19,
                               {lines::OutputStreamFailed(-19)}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(StreamConfigTest, DeleteOfANeverConfiguredModuleClearsItsListsAndSucceeds) {
  // Frames paired before any Create wait in the lists...
  AddFrame(1, 100);
  AddFrame(2, 200);
  EXPECT_EQ(hal->Delete(), 0);
  EXPECT_THAT(host.Calls(), IsEmpty());
  // ...and are gone after Delete: a burst of two needs two new frames.
  ASSERT_EQ(CreateDefault(2), kOutputStreamId);
  host.ClearCalls();
  AddFrame(3, 300);
  EXPECT_THAT(host.Calls(), IsEmpty());
  AddFrame(4, 400);
  // The request carries the timestamp of frame 3, which shows that frames 1 and 2 are gone; frame
  // 4 merely completed the burst.
  EXPECT_THAT(host.Calls(), ElementsAre(SubmitCall(300, {kInputStreamId, kOutputStreamId})));
}

TEST_F(StreamConfigTest, DeleteReturnsInFlightInputsThenDeletesStreamsInOrder) {
  ASSERT_EQ(CreateDefault(2), kOutputStreamId);
  AddFrame(1, 100);
  AddFrame(2, 200);
  zelk::StreamBuffer fetched{};
  // The host has taken the input but not given it back, so the request is still in flight when
  // Delete runs.
  host.FetchInput(fetched);
  host.ClearCalls();
  log.Clear();
  EXPECT_EQ(hal->Delete(), 0);
  // The order matters: the input goes back while its stream still exists, and then the input
  // stream is deleted before the output stream. Buffer 2 does not appear, since only the first
  // frame had been submitted.
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 1),
                                        DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)));
  EXPECT_THAT(log.Lines(), IsEmpty());
  // Idle again: Create is accepted and the requests name only the new streams.
  ASSERT_EQ(CreateDefault(1), kOutputStreamId);
  EXPECT_THAT(SubmitOneFrame(), ElementsAre(SubmitCall(100, {kInputStreamId, kOutputStreamId})));
}

TEST_F(StreamConfigTest, FailedDeletionKeepsTheModuleConfiguredAndARetryFinishes) {
  // Deletion stops at the first failure and forgets just the streams already deleted. If the input
  // stream fails, the output is not tried and both ids stay; if the output fails, the input id is
  // already gone and requests name the output alone.
  const struct {
    int32_t failing_stream;
    int32_t status;
    std::vector<std::string> first_calls;
    std::vector<int32_t> ids_left;  // what requests name until the retry
  } cases[] = {
      {kInputStreamId, 5, {DeleteCall(kInputStreamId)}, {kInputStreamId, kOutputStreamId}},
      {kOutputStreamId,
       -5,
       {DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)},
       {kOutputStreamId}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_stream);
    // Each pass needs a new module, because the previous one ends configured and would refuse the
    // Create below.
    hal = new recorder::CameraHal(&host);
    ASSERT_EQ(CreateDefault(), kOutputStreamId);
    host.ClearCalls();
    log.Clear();
    EXPECT_CALL(host, OnDeleteReprocStream(_, _)).Times(::testing::AnyNumber());
    // Fails once and then retires, so that the retry's deletion of the same stream falls through
    // to the general expectation above. Without the retirement the second call would be reported
    // as one too many.
    EXPECT_CALL(host, OnDeleteReprocStream(c.failing_stream, 0))
        .WillOnce(Return(c.status))
        .RetiresOnSaturation();
    // Unlike Create, Delete does not pass on the host's status: both 5 and -5 come out as -22.
    EXPECT_EQ(hal->Delete(), -22);
    EXPECT_EQ(host.Calls(), c.first_calls);
    EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kDeleteFailed)));

    // Still configured, with the streams that were not deleted.
    log.Clear();
    EXPECT_EQ(CreateDefault(), -22);
    EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(lines::kAlreadyConfigured)));
    // This frame also leaves a request in flight, which is why the retry below has an input buffer
    // to return before it deletes anything.
    EXPECT_THAT(SubmitOneFrame(), ElementsAre(SubmitCall(100, c.ids_left)));

    // A retry deletes only what is left, so the module can be configured again. The request
    // it accepted was never fetched: its input goes back first.
    host.ClearCalls();
    EXPECT_EQ(hal->Delete(), 0);
    std::vector<std::string> retried = {ReturnHostBufferCall(kSourceStreamId, 1)};
    for (int32_t id : c.ids_left) retried.push_back(DeleteCall(id));
    EXPECT_EQ(host.Calls(), retried);
    EXPECT_EQ(CreateDefault(), kOutputStreamId);
    ::testing::Mock::VerifyAndClearExpectations(&host);
  }
}

}  // namespace
}  // namespace zelk::testing
