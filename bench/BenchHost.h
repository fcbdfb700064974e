#pragma once

#include <chrono>
#include <cstdint>

#include "recorder/interfaces/IPostProcCameraContext.h"
#include "recorder/interfaces/IReprocessCallbacks.h"
#include "recorder/interfaces/ReprocStreamParams.h"

namespace zelk::bench {

// A host that does nothing but keep the stream callbacks and say yes, so a benchmark sees the
// module's own cost. It also times each output delivery up to the submission it causes.
class BenchHost : public recorder::IPostProcCameraContext {
 public:
  int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) override;
  int32_t CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                   uint32_t output_arg, int32_t* stream_id) override;
  int32_t CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override;
  int32_t SubmitReprocRequest(const recorder::ReprocRequest* request, int32_t flags,
                              int64_t* out_value) override;
  int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) override;

  // The camera's side of one request.
  void FetchInput(zelk::StreamBuffer& buffer) const { get_input_buffer_cb_(buffer); }
  void GiveBackInput(zelk::StreamBuffer& buffer) const { return_input_buffer_cb_(buffer); }
  void DeliverOutput(const zelk::StreamBuffer& buffer) const { reprocess_cb_(0, buffer); }
  // As DeliverOutput, and adds the time from here to the submission it causes (if any) to
  // DeliveryToSubmitNanos().
  void DeliverOutputTimed(const zelk::StreamBuffer& buffer);

  uint64_t Submissions() const { return submissions_; }
  uint64_t TimedSubmissions() const { return timed_submissions_; }
  int64_t DeliveryToSubmitNanos() const { return delivery_to_submit_ns_; }

 private:
  recorder::InputBufferCallback get_input_buffer_cb_;
  recorder::InputBufferCallback return_input_buffer_cb_;
  recorder::ReprocessOutputCallback reprocess_cb_;
  uint64_t submissions_ = 0;
  bool timing_ = false;
  std::chrono::steady_clock::time_point delivered_at_;
  uint64_t timed_submissions_ = 0;
  int64_t delivery_to_submit_ns_ = 0;
};

// A client that takes every output and does nothing with it.
class BenchClient : public recorder::IReprocessCallbacks {
 public:
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  recorder::status_t NotifyValue(int32_t value) override;
  void SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& callbacks) override;
  void ClearCallbacks() override;

  uint64_t Outputs() const { return outputs_; }

 private:
  uint64_t outputs_ = 0;
};

}  // namespace zelk::bench
