// A complete host of the reprocessing module, the one to start from: a camera context that
// queues requests and serves them on a camera thread of its own, a sensor that hands each
// frame's two halves over from two threads in mixed order, a client that checks every output
// against its own frame, and a teardown that halts the camera before Delete. Two bursts of
// three frames, one burst at a time. Each rule of the module's contract it keeps is marked
// "Rule:".
//
// Exit status 0 when every output showed its own frame and every buffer came back where it
// belongs, 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>
#include <system/graphics.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"

namespace {

using zelk::StreamBuffer;
using zelk::recorder::ReprocRequest;

constexpr int32_t kSourceStream = 1;  // the host stream the captured frames come from
constexpr int32_t kInputStream = 3;   // the ids this camera gives the module's two streams
constexpr int32_t kOutputStream = 2;
constexpr uint32_t kBurstSize = 3;
constexpr uint32_t kBursts = 2;
constexpr auto kPatience = std::chrono::seconds(10);

// The host's own bytes of a buffer say which frame its pixels show; the module carries them
// through unchanged. Here the first four host bytes hold the frame number.
void SetFrameOf(StreamBuffer& buffer, uint32_t frame) {
  std::memcpy(buffer.host_reserved0, &frame, sizeof(frame));
}
uint32_t FrameOf(const StreamBuffer& buffer) {
  uint32_t frame = 0;
  std::memcpy(&frame, buffer.host_reserved0, sizeof(frame));
  return frame;
}

int64_t TimestampOfFrame(uint32_t frame) { return 1'000'000'000 + int64_t{frame} * 33'000'000; }

int64_t SensorTimestampOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 ? entry.data.i64[0] : -1;
}

// The camera context. It outlives the module (Rule: the module keeps a plain pointer to it).
class Camera : public zelk::recorder::IPostProcCameraContext {
 public:
  Camera() : thread_([this] { Serve(); }) {}
  ~Camera() override { Halt(); }

  int32_t CreateInputReprocStream(const zelk::recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override {
    // Rule: copy the callbacks; the record is gone when the call returns.
    fetch_input_ = param->get_input_buffer_cb;
    give_back_input_ = param->return_input_buffer_cb;
    *stream_id = kInputStream;
    return 0;
  }
  int32_t CreateOutputReprocStream(const zelk::recorder::OutputReprocStreamParam* param,
                                   uint32_t /*output_arg*/, int32_t* stream_id) override {
    deliver_output_ = param->reprocess_cb;
    *stream_id = kOutputStream;
    return 0;
  }
  int32_t SubmitReprocRequest(const ReprocRequest* request, int32_t /*flags*/,
                              int64_t* /*out_value*/) override {
    // Rule: never call back into the module from inside this call; the module holds its buffer
    // lock across it. Copy what the request needs and queue it for the camera thread. A full
    // camera would refuse here (a negative status), never wait. This camera holds any number of
    // requests and never refuses, so it never owes the module a Start. Rule: a camera that
    // refuses a request of a module with none of its requests still to be delivered calls that
    // module's Start, from a thread of its own, once it has room again.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(SensorTimestampOf(request->metadata));
    }
    changed_.notify_all();
    return 0;
  }
  int32_t ReturnHostBuffer(int32_t stream_id, StreamBuffer buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);  // called from the camera and the client threads
    (stream_id == kSourceStream ? inputs_back_ : outputs_back_).push_back(buffer);
    return 0;
  }
  int32_t DeleteReprocStream(int32_t /*stream_id*/, int32_t /*flags*/) override { return 0; }

  // Waits until every request submitted so far has been served and delivered: the camera is
  // idle, and the reprocess_cb of the last output has returned (serving_ drops only after it).
  bool WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return requests_.empty() && !serving_; });
  }
  // Rule: halt the camera before Delete, so that no request is outstanding and no stream
  // callback runs once the module is gone.
  void Halt() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      halted_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  size_t InputsBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_back_.size();
  }
  size_t OutputsBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_back_.size();
  }
  bool InputsMatched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_matched_;
  }

 private:
  // The camera thread: serves the accepted requests one at a time, in submission order (Rule:
  // fetches follow submission order), and delivers their outputs, one at a time (Rule: one
  // module's outputs are delivered one at a time).
  void Serve() {
    for (;;) {
      int64_t timestamp = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return halted_ || !requests_.empty(); });
        if (requests_.empty()) return;
        timestamp = requests_.front();
        requests_.pop_front();
        serving_ = true;
      }
      // Rule: no lock of the camera's is held while it calls the module.
      StreamBuffer input{};
      fetch_input_(input);
      const bool matched = input.timestamp == timestamp;  // the request's own frame
      StreamBuffer output{};
      SetFrameOf(output, FrameOf(input));  // "reprocess": the output shows the input's frame
      // Rule: the camera fills the output's stream id (ReturnBuff sends the output back to
      // it) and its timestamp (for the client; the module never reads it).
      output.stream_id = kOutputStream;
      output.timestamp = timestamp;
      output.buffer_id = 100 + static_cast<int32_t>(FrameOf(input));
      give_back_input_(input);  // the module returns this input to the source stream now
      // The module's Start submits the next request from in here; after a burst's last output
      // the module ends the burst in here too, once the client's DeliverBuffers has returned.
      deliver_output_(0, output);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_matched_ = inputs_matched_ && matched;
        serving_ = false;
      }
      changed_.notify_all();
    }
  }

  zelk::recorder::InputBufferCallback fetch_input_;
  zelk::recorder::InputBufferCallback give_back_input_;
  zelk::recorder::ReprocessOutputCallback deliver_output_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<int64_t> requests_;  // the sensor timestamps of the accepted requests
  bool serving_ = false;
  bool halted_ = false;
  bool inputs_matched_ = true;
  std::vector<StreamBuffer> inputs_back_;
  std::vector<StreamBuffer> outputs_back_;
  std::thread thread_;
};

// The client: receives each reprocessed frame on the camera thread. Outputs come in the order
// their frames became ready (paired), not in capture order, so each is checked against its own
// frame: the timestamp the camera gave it must be that frame's.
class Client : public zelk::recorder::IReprocessCallbacks {
 public:
  void DeliverBuffers(StreamBuffer /*input*/, StreamBuffer output) override {
    // Rule: keep this short, it runs on the camera's delivery thread. Keep the output and
    // give it back later, outside this call. Rule: hand no frame over from here, nor on the
    // give-back of a burst's last output: the burst ends after this call returns, and clears
    // every half handed over before that.
    std::lock_guard<std::mutex> lock(mutex_);
    own_frames_ = own_frames_ && output.timestamp == TimestampOfFrame(FrameOf(output));
    outputs_.push_back(output);
  }
  zelk::recorder::status_t NotifyValue(int32_t /*value*/) override { return 0; }
  // A leaf client: the module never calls these on it.
  void SetCallbacks(const android::sp<IReprocessCallbacks>& /*client*/) override {}
  void ClearCallbacks() override {}

  std::vector<StreamBuffer> TakeOutputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StreamBuffer> taken;
    taken.swap(outputs_);
    received_ += taken.size();
    return taken;
  }
  size_t Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_ + outputs_.size();
  }
  bool OwnFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_frames_;
  }

 private:
  std::mutex mutex_;  // guards the members below
  std::vector<StreamBuffer> outputs_;
  size_t received_ = 0;
  bool own_frames_ = true;
};

// Hands one burst over: the buffers from one thread and the results from another, each in an
// order of its own. Rule: each frame's result goes over whole, once; every buffer carries a
// distinct id (byte 80), by which the module finds it when the camera gives it back.
void HandOverBurst(zelk::recorder::ICameraModule& module, uint32_t first_frame) {
  const uint32_t buffer_order[kBurstSize] = {2, 0, 1};
  const uint32_t result_order[kBurstSize] = {1, 2, 0};
  std::thread buffers([&] {
    for (uint32_t k : buffer_order) {
      const uint32_t frame = first_frame + k;
      StreamBuffer buffer{};
      SetFrameOf(buffer, frame);
      buffer.timestamp = TimestampOfFrame(frame);  // pairs it with its result
      buffer.stream_id = kSourceStream;
      buffer.buffer_id = static_cast<int32_t>(frame);
      StreamBuffer unused{};
      module.Process(buffer, unused);
    }
  });
  std::thread results([&] {
    for (uint32_t k : result_order) {
      // Rule: the result is an android::CameraMetadata, never a raw metadata block.
      const int64_t timestamp = TimestampOfFrame(first_frame + k);
      android::CameraMetadata result;
      result.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1);
      module.AddResult(&result);
    }
  });
  buffers.join();
  results.join();
}

android::CameraMetadata StaticMetadata() {
  // The camera reprocesses YUV_420_888 into BLOB: one entry of the formats map.
  const int32_t formats_map[] = {HAL_PIXEL_FORMAT_YCbCr_420_888, 1, HAL_PIXEL_FORMAT_BLOB};
  android::CameraMetadata metadata;
  metadata.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, formats_map,
                  std::size(formats_map));
  return metadata;
}

zelk::recorder::ReprocParam StreamParam(int32_t format) {
  zelk::recorder::ReprocParam param{};
  param.width = 640;
  param.height = 480;
  param.format = format;
  return param;
}

}  // namespace

int main() {
  Camera camera;  // declared first, so it outlives the module
  android::sp<Client> client = new Client;
  android::sp<zelk::recorder::ICameraModule> module = new zelk::recorder::CameraHal(&camera);
  module->SetCallbacks(client);  // Rule: register before Create, leave after Delete

  const android::CameraMetadata static_metadata = StaticMetadata();
  const int32_t output_stream = module->Create(
      kSourceStream, StreamParam(HAL_PIXEL_FORMAT_YCbCr_420_888),
      StreamParam(HAL_PIXEL_FORMAT_BLOB), /*output_arg=*/0, kBurstSize, &static_metadata, nullptr);
  if (output_stream < 0) {
    std::fprintf(stderr, "minimal-host: Create failed: %d\n", output_stream);
    return 1;
  }

  bool served = true;
  for (uint32_t burst = 0; burst < kBursts; ++burst) {
    // The add that completes the burst submits its first request; each output the next.
    HandOverBurst(*module, 1 + burst * kBurstSize);
    // Rule: one burst at a time. The next burst's halves go in only once this burst has ended:
    // the reprocess_cb of its last output has returned and the camera is idle. Inside that
    // reprocess_cb, after the client's DeliverBuffers, the module drops (without a return)
    // every frame, buffer or result, not yet submitted; a result dropped so leaves its buffer
    // unpaired for good. It also logs "Buffer is not ready or no more buffers" once there, as
    // it looks for a next frame and finds none; that line is normal.
    served = camera.WaitUntilIdle() && served;
    // The client gives the outputs back; the module returns each to the stream it names.
    for (const StreamBuffer& output : client->TakeOutputs()) module->ReturnBuff(output);
  }

  camera.Halt();
  // Rule: Delete before the last reference goes; the stream callbacks hold a plain pointer
  // to the module. Then leave as a client.
  const zelk::recorder::status_t deleted = module->Delete();
  module->ClearCallbacks();
  module.clear();

  const size_t frames = size_t{kBursts} * kBurstSize;
  const bool ok = served && deleted == 0 && camera.InputsMatched() && client->OwnFrames() &&
                  client->Received() == frames && camera.InputsBack() == frames &&
                  camera.OutputsBack() == frames;
  std::printf("minimal-host: %zu outputs delivered%s, %zu inputs and %zu outputs returned%s\n",
              client->Received(), client->OwnFrames() ? ", each its own frame" : "",
              camera.InputsBack(), camera.OutputsBack(),
              camera.InputsMatched() ? "" : "; an input did not match its request");
  return ok ? 0 : 1;
}
