// The reprocess cycle: submits one ready frame at a time, serves the camera's input fetches
// and returns, and forwards each output to the client.

#include <cstdint>

#include <android/log.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/camera_hal/Signatures.h"

namespace zelk::recorder {

namespace {

// The buffer handed to the client as the input beside each output: all zero, no fence.
zelk::StreamBuffer MakeEmptyStreamBuffer() {
  zelk::StreamBuffer empty{};
  empty.fence = -1;
  return empty;
}

}  // namespace

status_t CameraHal::Start() {
  if (!configured_) return android::BAD_VALUE;

  android::Mutex::Autolock lock(buffer_lock_);
  // A Delete that finished after the test above cleared the flags under this lock: do not
  // mark a burst started on a module that has no streams any more.
  if (!configured_) return android::BAD_VALUE;
  started_ = true;
  if (ready_bursts_.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Buffer is not ready or no more buffers",
                        signature::kClassName, signature::kStart);
    return android::OK;
  }
  BurstData& oldest = *ready_bursts_.begin();
  input_queue_.push_back(oldest.buffer);
  request_metadata_.acquire(oldest.metadata);
  ready_bursts_.erase(ready_bursts_.begin());
  --ready_count_;

  // The request borrows request_metadata_ for the call and hands it back afterwards, so the
  // host sees the frame's result without the module copying it.
  ReprocRequest request;
  request.metadata.swap(request_metadata_);
  request.stream_ids = stream_ids_;
  int64_t out_value;  // the host's to write; never read
  const int32_t submitted = context_->SubmitReprocRequest(&request, 0, &out_value);
  request_metadata_.swap(request.metadata);
  if (submitted < 0) {
    // The camera will never fetch this request's input: take it back so the next fetch gets
    // the buffer that belongs to the next accepted request.
    input_queue_.erase(--input_queue_.end());
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed to submit reprocess request.",
                        signature::kClassName, signature::kStart);
    return android::BAD_VALUE;
  }
  return android::OK;
}

void CameraHal::GetInputBuffer(zelk::StreamBuffer& buffer) {
  android::Mutex::Autolock lock(buffer_lock_);
  if (input_queue_.empty()) {
    // This request's buffer was dropped (end of burst or Delete) before the camera fetched it.
    buffer = MakeEmptyStreamBuffer();
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: No input buffer queued; handing over an empty buffer\n",
                        signature::kGetInputBuffer);
    return;
  }
  const auto head = input_queue_.begin();
  inflight_inputs_.push_back(*head);
  buffer = *head;
  input_queue_.erase(head);
}

void CameraHal::ReturnInputBuffer(zelk::StreamBuffer& buffer) {
  android::Mutex::Autolock lock(buffer_lock_);
  for (auto entry = inflight_inputs_.begin(); entry != inflight_inputs_.end(); ++entry) {
    if (entry->buffer_id != buffer.buffer_id) continue;
    const int32_t status = context_->ReturnHostBuffer(source_stream_id_, *entry);
    if (status != android::OK) {
      __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s: Failed to return input buffer: %d\n",
                          signature::kReturnInputBuffer, status);
    }
    inflight_inputs_.erase(entry);
    return;
  }
}

void CameraHal::ReturnAllInputBuffers() {
  android::Mutex::Autolock lock(buffer_lock_);
  for (const zelk::StreamBuffer& entry : inflight_inputs_) {
    const int32_t status = context_->ReturnHostBuffer(source_stream_id_, entry);
    if (status != android::OK) {
      __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s: Failed to return input buffer: %d\n",
                          signature::kReturnAllInputBuffers, status);
    }
  }
  // Queued buffers and those of unfinished frames were never the camera's: they are dropped.
  inflight_inputs_.clear();
  input_queue_.clear();
  pending_bursts_.clear();
  ready_bursts_.clear();
  ready_count_ = 0;
}

void CameraHal::ReprocessCallback(int32_t /*unused*/, zelk::StreamBuffer buffer) {
  DeliverBuffers(MakeEmptyStreamBuffer(), buffer);
  if (Start() != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed: Wrong state. Reprocess is not started.\n",
                        signature::kReprocessCallback);
  }
  if (++reprocessed_count_ == burst_size_) {
    ReturnAllInputBuffers();
    reprocessed_count_ = 0;
    started_ = false;
  }
}

status_t CameraHal::ReturnBuff(zelk::StreamBuffer buffer) {
  return context_->ReturnHostBuffer(buffer.stream_id, buffer);
}

}  // namespace zelk::recorder
