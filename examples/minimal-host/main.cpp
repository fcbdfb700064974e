// The smallest complete host of the reprocessing module: a camera context, a client, and one
// burst of three frames from capture to the return of every buffer. Each rule of the module's
// contract that the host keeps is marked "Rule:". It serves the camera on its own thread of
// control for brevity; a real host serves requests on camera threads (see the reference host).
//
// Exit status 0 when every buffer came back where it belongs, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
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
constexpr int32_t kOutputStream = 2;  // the id this camera gives the module's output stream
constexpr uint32_t kBurstSize = 3;

// One accepted request, as the camera keeps it: the host copies what it needs during
// SubmitReprocRequest, because the record lives only for the call.
struct QueuedRequest {
  int64_t sensor_timestamp;
};

int64_t SensorTimestampOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 ? entry.data.i64[0] : -1;
}

// The camera context. It outlives the module (Rule: the module keeps a plain pointer to it).
class Camera : public zelk::recorder::IPostProcCameraContext {
 public:
  int32_t CreateInputReprocStream(const zelk::recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override {
    // Rule: copy the callbacks; the record is gone when the call returns.
    fetch_input_ = param->get_input_buffer_cb;
    give_back_input_ = param->return_input_buffer_cb;
    *stream_id = 3;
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
    // Rule: never call back into the module from inside this call. The module holds its buffer
    // lock across it, so a fetch from here would wait for ever. Queue the request instead.
    queue_.push_back({SensorTimestampOf(request->metadata)});
    return 0;
  }
  int32_t ReturnHostBuffer(int32_t stream_id, StreamBuffer buffer) override {
    returned_.push_back({stream_id, buffer});
    return 0;
  }
  int32_t DeleteReprocStream(int32_t /*stream_id*/, int32_t /*flags*/) override { return 0; }

  // Serves the accepted requests in submission order, outside every call from the module
  // (Rule: fetches follow submission order). An output submits the module's next request,
  // which this loop then serves too.
  bool ServeRequests() {
    bool inputs_match = true;
    while (!queue_.empty()) {
      const QueuedRequest request = queue_.front();
      queue_.pop_front();
      StreamBuffer input{};
      fetch_input_(input);
      // The input fetched for a request is that request's own frame.
      inputs_match = inputs_match && input.timestamp == request.sensor_timestamp;
      give_back_input_(input);
      StreamBuffer output{};
      output.timestamp = request.sensor_timestamp;
      output.stream_id = kOutputStream;  // ReturnBuff sends the output back to this stream
      output.buffer_id = next_output_id_++;
      deliver_output_(0, output);  // Rule: one module's outputs are delivered one at a time
    }
    return inputs_match;
  }

  struct Return {
    int32_t stream_id;
    StreamBuffer buffer;
  };
  const std::vector<Return>& returned() const { return returned_; }

 private:
  zelk::recorder::InputBufferCallback fetch_input_;
  zelk::recorder::InputBufferCallback give_back_input_;
  zelk::recorder::ReprocessOutputCallback deliver_output_;
  std::deque<QueuedRequest> queue_;
  std::vector<Return> returned_;
  int32_t next_output_id_ = 100;
};

// The client: receives each reprocessed frame. It is a leaf, so it has no client of its own
// to register; the module never calls SetCallbacks or ClearCallbacks on it.
class Client : public zelk::recorder::IReprocessCallbacks {
 public:
  void DeliverBuffers(StreamBuffer /*input*/, StreamBuffer output) override {
    // Rule: keep this short, it runs on the camera's delivery thread. Keep the output and give
    // it back later, outside this call.
    outputs.push_back(output);
  }
  zelk::recorder::status_t NotifyValue(int32_t /*value*/) override { return 0; }
  void SetCallbacks(const android::sp<IReprocessCallbacks>& /*client*/) override {}
  void ClearCallbacks() override {}

  std::vector<StreamBuffer> outputs;
};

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
  module->SetCallbacks(client);

  const android::CameraMetadata static_metadata = StaticMetadata();
  const int32_t output_stream = module->Create(
      kSourceStream, StreamParam(HAL_PIXEL_FORMAT_YCbCr_420_888),
      StreamParam(HAL_PIXEL_FORMAT_BLOB), /*output_arg=*/0, kBurstSize, &static_metadata, nullptr);
  if (output_stream < 0) {
    std::fprintf(stderr, "minimal-host: Create failed: %d\n", output_stream);
    return 1;
  }

  // One burst: each frame's buffer and its capture result, paired by sensor timestamp. Rule:
  // every buffer carries a distinct id, by which the module finds it when it is given back.
  bool inputs_match = true;
  for (int32_t frame = 0; frame < static_cast<int32_t>(kBurstSize); ++frame) {
    const int64_t timestamp = 1'000'000'000 + frame * 33'000'000;
    StreamBuffer buffer{};
    buffer.timestamp = timestamp;
    buffer.stream_id = kSourceStream;
    buffer.buffer_id = frame + 1;
    StreamBuffer unused{};
    module->Process(buffer, unused);

    // Rule: hand each frame's result over whole, once.
    android::CameraMetadata result;
    result.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1);
    module->AddResult(&result);
    // The add that completes the burst submits its first request; serve what was submitted.
    inputs_match = camera.ServeRequests() && inputs_match;
  }

  // The client gives every output back; the module returns it to the stream the output names.
  for (const StreamBuffer& output : client->outputs) module->ReturnBuff(output);

  // Rule: Delete before the last reference goes; the stream callbacks hold a plain pointer to
  // the module. Then leave as a client.
  const zelk::recorder::status_t deleted = module->Delete();
  module->ClearCallbacks();
  module.clear();

  size_t inputs_back = 0;
  size_t outputs_back = 0;
  for (const Camera::Return& r : camera.returned()) {
    if (r.stream_id == kSourceStream) ++inputs_back;
    if (r.stream_id == output_stream) ++outputs_back;
  }
  const bool ok = deleted == 0 && inputs_match && client->outputs.size() == kBurstSize &&
                  inputs_back == kBurstSize && outputs_back == kBurstSize;
  std::printf("minimal-host: %zu outputs delivered, %zu inputs and %zu outputs returned%s\n",
              client->outputs.size(), inputs_back, outputs_back,
              inputs_match ? "" : ", an input did not match its request");
  return ok ? 0 : 1;
}
