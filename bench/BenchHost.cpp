/*
 * Plays the camera around the module: creating the two streams stores the module's callbacks,
 * which the fetch, give-back and deliver calls then invoke, so both streams must exist before a
 * buffer moves. Counters and timing state have no lock, so deliveries and submissions are expected
 * on one thread.
 */
#include "bench/BenchHost.h"

namespace zelk::bench {

int32_t BenchHost::ReturnHostBuffer(int32_t /*stream_id*/, zelk::StreamBuffer /*buffer*/) {
  return 0;
}

int32_t BenchHost::CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                            uint32_t /*output_arg*/, int32_t* stream_id) {
  reprocess_cb_ = param->reprocess_cb;
  *stream_id = 2;
  return 0;
}

int32_t BenchHost::CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                           int32_t* stream_id) {
  get_input_buffer_cb_ = param->get_input_buffer_cb;
  return_input_buffer_cb_ = param->return_input_buffer_cb;
  *stream_id = 1;
  return 0;
}

int32_t BenchHost::SubmitReprocRequest(const recorder::ReprocRequest* /*request*/,
                                       int32_t /*flags*/, int64_t* /*out_value*/) {
  // Times just the first submission within a timed delivery; later ones are merely counted.
  if (timing_) {
    const auto now = std::chrono::steady_clock::now();
    delivery_to_submit_ns_ +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - delivered_at_).count();
    ++timed_submissions_;
    timing_ = false;
  }
  ++submissions_;
  return 0;
}

int32_t BenchHost::DeleteReprocStream(int32_t /*stream_id*/, int32_t /*flags*/) { return 0; }

void BenchHost::DeliverOutputTimed(const zelk::StreamBuffer& buffer) {
  timing_ = true;
  delivered_at_ = std::chrono::steady_clock::now();
  reprocess_cb_(0, buffer);
  // A burst's last delivery submits nothing, and a flag left set would time the next burst's first
  // submission from this start. A burst of 64 gives 63 timed submissions.
  timing_ = false;
}

void BenchClient::DeliverBuffers(zelk::StreamBuffer /*input*/, zelk::StreamBuffer /*output*/) {
  ++outputs_;
}

recorder::status_t BenchClient::NotifyValue(int32_t /*value*/) { return 0; }

void BenchClient::SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& /*callbacks*/) {}

void BenchClient::ClearCallbacks() {}

}  // namespace zelk::bench
