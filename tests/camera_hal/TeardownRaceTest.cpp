// Delete racing a held submission, a Start and a second Delete. Each test holds one thread
// inside a host call and lets the others queue up behind the module's locks before it lets
// the first one go. The module must come out of each race unconfigured and not started.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;

// Long enough for a thread to reach the lock it then waits on; the result of a test does not
// depend on it with a sound module, only how surely a faulty one is caught.
constexpr auto kLetOthersQueueUp = std::chrono::milliseconds(50);

// Holds the thread that enters it until it is opened.
class Gate {
 public:
  void EnterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;  // guarded by mutex_
  bool open_ = false;     // guarded by mutex_
};

class TeardownRaceTest : public CameraHalTest {
 protected:
  void ExpectCreateAccepted() {
    const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
    EXPECT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 2, &meta, nullptr),
              kOutputStreamId);
  }
};

// A Start that passed its unlocked test and then waited behind a Delete must not mark the
// module started, or every later Create would refuse.
TEST_F(TeardownRaceTest, StartThatWaitedBehindDeleteLeavesTheModuleNotStarted) {
  Configure(1000);
  AddFrame(1, 100);
  Gate submission;
  EXPECT_CALL(host, OnSubmitReprocRequest(_, 0, _))
      .WillOnce([&](const ReprocRequest*, int32_t, int64_t*) {
        submission.EnterAndWait();
        return 0;
      });
  std::thread submitter([this] { hal->Start(); });
  submission.WaitUntilEntered();  // holds the buffer lock
  std::thread deleter([this] { EXPECT_EQ(hal->Delete(), 0); });
  std::this_thread::sleep_for(kLetOthersQueueUp);  // waits for the buffer lock first
  std::thread starter([this] { hal->Start(); });
  std::this_thread::sleep_for(kLetOthersQueueUp);  // still configured: waits behind it
  submission.Open();
  submitter.join();
  deleter.join();
  starter.join();
  log.Clear();
  ExpectCreateAccepted();
  EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
}

// A second Delete that comes while the first is inside DeleteReprocStream waits for it, and
// then finds no stream left to delete.
TEST_F(TeardownRaceTest, SecondDeleteWaitsForTheFirstAndDeletesNothingAgain) {
  Configure(2);
  Gate deletion;
  EXPECT_CALL(host, OnDeleteReprocStream(_, 0))
      .WillOnce([&](int32_t, int32_t) {
        deletion.EnterAndWait();
        return 0;
      })
      .WillRepeatedly(Return(0));
  std::thread first([this] { EXPECT_EQ(hal->Delete(), 0); });
  deletion.WaitUntilEntered();
  std::thread second([this] { EXPECT_EQ(hal->Delete(), 0); });
  std::this_thread::sleep_for(kLetOthersQueueUp);
  deletion.Open();
  first.join();
  second.join();
  EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)));
  ExpectCreateAccepted();
}

}  // namespace
}  // namespace zelk::testing
