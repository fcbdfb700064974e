#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/IPostProcCameraContext.h"
#include "sim/HostServices.h"
#include "sim/camera/CameraPipeline.h"
#include "sim/camera/StreamRegistry.h"

namespace zelk::sim {

// The simulated camera as the module sees it. Streams are created with ids and keep copies of
// the module's callbacks; accepted requests are copied and served later on the camera's own
// threads (CameraPipeline), never inside SubmitReprocRequest; buffers go back to the streams
// they name. A camera with a queue limit refuses a request when it holds that many, with
// -EBUSY at once: it never blocks in SubmitReprocRequest, which the module calls with its
// buffer lock held; it calls the module's Start later, once it has room (CameraPipeline).
// Every call is timed on the calling thread's track of the trace, and the
// injected faults strike here: refused submissions, a camera filled by another user, failing
// returns, failing stream creation and deletion.
class SimCameraContext : public recorder::IPostProcCameraContext {
 public:
  SimCameraContext(uint32_t width, uint32_t height, HostServices services, uint64_t seed,
                   CameraConfig camera);
  ~SimCameraContext() override;

  int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) override;
  int32_t CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                   uint32_t output_arg, int32_t* stream_id) override;
  int32_t CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override;
  int32_t SubmitReprocRequest(const recorder::ReprocRequest* request, int32_t flags,
                              int64_t* out_value) override;
  int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) override;

  const android::CameraMetadata& StaticMetadata() const { return static_metadata_; }
  CameraPipeline& Pipeline() { return pipeline_; }
  // The camera's own teardown of streams the module left behind; returns their ids.
  std::vector<int32_t> RemoveRemainingStreams();

 private:
  int32_t AddStream(StreamInfo info, int32_t* stream_id);
  bool RemoveStream(int32_t stream_id);
  // The last live input and output stream among `ids`.
  bool PickStreams(const android::Vector<int32_t>& ids, int32_t* input, int32_t* output) const;
  // The host-rule faults that strike inside SubmitReprocRequest: a camera that blocks, and a
  // fetch on the submitting thread (which the module, holding buffer_lock_, cannot serve).
  void BreakHostRulesInSubmission(const recorder::ReprocRequest* request);
  // The fault fill_camera: another user's requests take the slots a request would need.
  void FillCamera();

  const HostServices services_;
  const android::CameraMetadata static_metadata_;
  std::atomic<uint64_t> next_request_{1};
  StreamRegistry streams_;
  CameraPipeline pipeline_;  // after streams_: its threads use the registry
};

}  // namespace zelk::sim
