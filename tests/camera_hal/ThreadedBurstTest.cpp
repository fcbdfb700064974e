// One burst driven by real threads: a host thread hands over the buffers, another the results,
// and a camera thread serves each request after its submission has returned.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;

constexpr int32_t kFrames = 24;

// Serves each accepted request on its own thread, never inside the submission call.
class CameraThread {
 public:
  explicit CameraThread(MockCameraContext& host) : host_(host), thread_([this] { Run(); }) {}
  ~CameraThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Enqueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
    }
    wake_.notify_all();
  }
  int32_t Served() const { return served_.load(); }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || requests_ > 0; });
        if (requests_ == 0) return;
        --requests_;
      }
      zelk::StreamBuffer input{};
      host_.FetchInput(input);
      zelk::StreamBuffer output =
          MakeBuffer(1000 + input.buffer_id, input.timestamp, kOutputStreamId);
      host_.GiveBackInput(input);
      ++served_;
      host_.DeliverOutput(output);
    }
  }

  MockCameraContext& host_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int32_t requests_ = 0;   // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::atomic<int32_t> served_{0};
  std::thread thread_;
};

TEST_F(CameraHalTest, OneBurstOnRealThreads) {
  CameraThread camera(host);
  ON_CALL(host, OnSubmitReprocRequest(_, _, _)).WillByDefault(Invoke([&camera](auto...) {
    camera.Enqueue();
    return 0;
  }));
  std::mutex delivered_mutex;
  std::condition_variable delivered_cv;
  std::set<int32_t> delivered;  // guarded by delivered_mutex
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(Invoke([&](zelk::StreamBuffer, zelk::StreamBuffer output) {
        std::lock_guard<std::mutex> lock(delivered_mutex);
        delivered.insert(output.buffer_id);
        delivered_cv.notify_all();
      }));
  Configure(kFrames);

  std::thread buffers([this] {
    for (int32_t k = 1; k <= kFrames; ++k) {
      zelk::StreamBuffer buffer = MakeBuffer(k, int64_t{1000} * k);
      zelk::StreamBuffer unused{};
      hal->Process(buffer, unused);
    }
  });
  std::thread results([this] {
    for (int32_t k = kFrames; k >= 1; --k) {
      const android::CameraMetadata result = MakeResult(int64_t{1000} * k, k);
      hal->AddResult(&result);
    }
  });
  buffers.join();
  results.join();

  {
    std::unique_lock<std::mutex> lock(delivered_mutex);
    ASSERT_TRUE(delivered_cv.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return delivered.size() == kFrames; }))
        << "delivered " << delivered.size() << " of " << kFrames;
  }
  // Every frame's output reached the client and every input went back to the source stream once.
  std::set<int32_t> returned;
  for (const HostCall& call : host.Records()) {
    if (call.text.rfind("ReturnHostBuffer", 0) == 0) {
      EXPECT_TRUE(returned.insert(call.buffer.buffer_id).second) << call.text;
      EXPECT_EQ(call.text, ReturnHostBufferCall(kSourceStreamId, call.buffer.buffer_id));
    }
  }
  EXPECT_EQ(returned.size(), static_cast<size_t>(kFrames));
  for (int32_t k = 1; k <= kFrames; ++k) EXPECT_EQ(delivered.count(1000 + k), 1u) << k;
  EXPECT_EQ(camera.Served(), kFrames);
}

}  // namespace
}  // namespace zelk::testing
