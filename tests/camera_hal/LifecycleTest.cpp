// Construction, capabilities, Stop, reference counting and destruction of the module.

#include <cstring>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using recorder::CameraHal;
using recorder::ICameraModule;
using recorder::IReprocessCallbacks;
using recorder::ReprocCaps;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LifecycleTest = CameraHalTest;

// Start on a module that was never configured is refused with -22 and no log line, whereas a
// configured module with nothing ready logs one.
TEST_F(LifecycleTest, FreshModuleIsIdleAndMakesNoCall) {
  EXPECT_EQ(hal->Start(), -22);
  EXPECT_EQ(hal->Stop(), 0);
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
  // Idle, not Started: Create is accepted.
  Configure(1);
}

// The structure is laid over 64 bytes filled with 0x5A, so any byte the module leaves alone still
// shows the fill. Five words are written, at offsets 0, 4, 8, 16 and 28; bytes 12 to 15, 20 to 27
// and everything from 32 on must survive. Clearing the whole structure first would fail here.
TEST_F(LifecycleTest, GetCapabilitiesWritesFiveWordsAndKeepsTheRest) {
  auto check = [this] {
    unsigned char bytes[64];
    std::memset(bytes, 0x5A, sizeof(bytes));
    ASSERT_EQ(hal->GetCapabilities(reinterpret_cast<ReprocCaps*>(bytes)), 0);
    auto word = [&](size_t offset) {
      uint32_t value;
      std::memcpy(&value, bytes + offset, 4);
      return value;
    };
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(4), 33u);
    EXPECT_EQ(word(8), 35u);
    EXPECT_EQ(word(16), 0u);
    EXPECT_EQ(word(28), 0u);
    for (size_t i : {12u, 13u, 14u, 15u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u})
      EXPECT_EQ(bytes[i], 0x5A) << i;
    for (size_t i = 32; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0x5A) << i;
  };
  check();
  // The second check shows that the answer does not depend on whether the module is configured.
  Configure(2);
  check();
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
}

// Stop reports success yet leaves the burst alone. With two frames and a burst size of 2, only
// frame 1 is submitted at first; serving it returns its buffer and then submits frame 2, with
// timestamp 200, just as without the Stop.
TEST_F(LifecycleTest, StopChangesNothingWhileABurstRuns) {
  Configure(2);
  AddFrame(1, 100);
  AddFrame(2, 200);  // starts the burst: frame 1 submitted
  host.ClearCalls();
  EXPECT_EQ(hal->Stop(), 0);
  EXPECT_THAT(host.Calls(), IsEmpty());
  // The burst goes on: serving frame 1 submits frame 2.
  ServeRequest(50);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 1),
                                        SubmitCall(200, {kInputStreamId, kOutputStreamId})));
}

// Counts destructor runs of the whole object.
class CountedCameraHal : public CameraHal {
 public:
  CountedCameraHal(recorder::IPostProcCameraContext* context, int* destroyed)
      : CameraHal(context), destroyed_(destroyed) {}
  // Runs only if the release reaches the most derived destructor, whichever base the last
  // reference was held through.
  ~CountedCameraHal() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Holds a new module solely through `Interface`, takes and drops a second reference, then releases
// the last. The counts are read through `raw` to show that references taken through a base land on
// the one shared count. `raw` dangles once `holder` is cleared, so the caller judges the outcome
// by `destroyed`.
template <typename Interface>
void ReleaseThrough(recorder::IPostProcCameraContext* host, int* destroyed) {
  const int destroyed_before = *destroyed;
  CountedCameraHal* raw = new CountedCameraHal(host, destroyed);
  android::sp<Interface> holder = raw;
  EXPECT_EQ(raw->getStrongCount(), 1);
  {
    // A second strong reference through the same interface.
    const android::sp<Interface> second = holder;  // NOLINT(performance-unnecessary-copy-*)
    EXPECT_EQ(raw->getStrongCount(), 2);
  }
  EXPECT_EQ(*destroyed, destroyed_before);
  holder.clear();
}

TEST_F(LifecycleTest, LastStrongReferenceDestroysOnceThroughEveryInterface) {
  // The counter runs on across the five releases, so a missed or doubled destruction shows at the
  // step that caused it.
  int destroyed = 0;
  ReleaseThrough<CameraHal>(&host, &destroyed);
  EXPECT_EQ(destroyed, 1);
  ReleaseThrough<recorder::Callbacks>(&host, &destroyed);
  EXPECT_EQ(destroyed, 2);
  ReleaseThrough<ICameraModule>(&host, &destroyed);
  EXPECT_EQ(destroyed, 3);
  ReleaseThrough<IReprocessCallbacks>(&host, &destroyed);
  EXPECT_EQ(destroyed, 4);
  ReleaseThrough<android::RefBase>(&host, &destroyed);
  EXPECT_EQ(destroyed, 5);
}

// Leaves buffers at several stages, among them in flight, ready and still waiting for a result,
// then destroys the module. Handing buffers back and deleting the streams is Delete's work; the
// destructor must do neither.
TEST_F(LifecycleTest, DestroyingAConfiguredModuleWithBuffersCallsNoHost) {
  Configure(3);
  AddFrame(1, 100);
  AddFrame(2, 200);
  AddFrame(3, 300);  // burst starts: frame 1 queued, frames 2 and 3 ready
  zelk::StreamBuffer fetched{};
  host.FetchInput(fetched);  // frame 1 now in flight
  AddFrame(4, 400);
  zelk::StreamBuffer half = MakeBuffer(5, 500);
  zelk::StreamBuffer unused{};
  hal->Process(half, unused);  // a pending entry
  // Drops the submissions made during setup, so that the final checks see only what destruction
  // does.
  host.ClearCalls();
  log.Clear();

  EXPECT_CALL(host, OnReturnHostBuffer(_, _)).Times(0);
  EXPECT_CALL(host, OnDeleteReprocStream(_, _)).Times(0);
  // The fixture holds the only strong reference, so the destructor runs within this call, before
  // the checks below.
  hal.clear();
  EXPECT_THAT(host.Calls(), IsEmpty());
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(LifecycleTest, DestructionReleasesTheClient) {
  // One reference is the fixture's and the other the module's, which must go with it.
  EXPECT_EQ(client->getStrongCount(), 2);
  hal.clear();
  EXPECT_EQ(client->getStrongCount(), 1);
}

}  // namespace
}  // namespace zelk::testing
