// The reprocess cycle: submits one ready frame at a time, serves the camera's input fetches
// and returns, and forwards each output to the client.

#include <atomic>
#include <cstdint>
#include <cstring>

#include <android/log.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/camera_hal/Signatures.h"
#include "recorder/checks/Hooks.h"

namespace zelk::recorder {

namespace {

// The buffer handed to the client as the input beside each output, and to a fetch that finds
// nothing queued: all zero, no fence.
constexpr zelk::StreamBuffer MakeEmptyStreamBuffer() {
  zelk::StreamBuffer empty{};
  empty.fence = -1;
  return empty;
}
constexpr zelk::StreamBuffer kEmptyStreamBuffer = MakeEmptyStreamBuffer();

// An entry that stands for the module's empty buffer rather than a host buffer holds its own
// address in its first bytes: in input_queue_ a placeholder for a request whose input Delete
// returned, in inflight_inputs_ the record of an empty buffer handed out. No copy of a host
// buffer in either list does (see AppendHostCopy), whatever the host put in its bytes, so the
// mark cannot be taken for a host buffer or the other way round.
uintptr_t MarkOf(const zelk::StreamBuffer& entry) {
  uintptr_t mark = 0;
  std::memcpy(&mark, entry.host_reserved0, sizeof(mark));
  return mark;
}

bool IsEmptyMark(const zelk::StreamBuffer& entry) {
  return MarkOf(entry) == reinterpret_cast<uintptr_t>(&entry);
}

// Makes the list entry `entry` the empty buffer, marked as such.
void MarkAsEmpty(zelk::StreamBuffer& entry) {
  entry = kEmptyStreamBuffer;
  const auto self = reinterpret_cast<uintptr_t>(&entry);
  std::memcpy(entry.host_reserved0, &self, sizeof(self));
}

// Appends a copy of the host buffer `buffer` to `list`, never in a form that reads as marked.
void AppendHostCopy(android::List<zelk::StreamBuffer>& list, const zelk::StreamBuffer& buffer) {
  list.push_back(buffer);
  const auto copy = --list.end();
  if (!IsEmptyMark(*copy)) return;
  // The host's bytes happen to hold the address of this very node. A second node lives at
  // another address while the first still exists: the copy moves there.
  list.push_back(buffer);
  list.erase(copy);
}

}  // namespace

status_t CameraHal::Start() {
  checks::BeforeLock(this, checks::kBufferLock, "Start", configured_);
  if (!configured_.load(std::memory_order_acquire)) return android::BAD_VALUE;

  android::Mutex::Autolock lock(buffer_lock_);
  checks::StartArrives(this);
  // A Delete that finished after the test above cleared the flags under this lock: do not
  // mark a burst started on a module that has no streams any more.
  if (!configured_.load(std::memory_order_relaxed)) return android::BAD_VALUE;
  started_.store(true, std::memory_order_relaxed);
  if (ready_bursts_.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Buffer is not ready or no more buffers",
                        signature::kClassName, signature::kStart);
    return android::OK;
  }
  BurstData& oldest = *ready_bursts_.begin();
  checks::Submitting(this, oldest.timestamp);
  AppendHostCopy(input_queue_, oldest.buffer);
  // The frame's result moves into request_metadata_; the previous request's result goes with
  // the entry. A swap takes any container as it is, where acquire would first check its block.
  request_metadata_.swap(oldest.metadata);
  ready_bursts_.erase(ready_bursts_.begin());

  // The request borrows request_metadata_ for the call and hands it back afterwards, so the
  // host sees the frame's result without the module copying it.
  // The ids are copy-constructed into the request: one library call fewer than assigning them
  // to an empty vector.
  ReprocRequest request{android::CameraMetadata(), stream_ids_};
  request.metadata.swap(request_metadata_);
  int64_t out_value;  // the host's to write; never read
  checks::HostCallBegins(this, checks::kBufferLock, "SubmitReprocRequest");
  const int32_t submitted = context_->SubmitReprocRequest(&request, 0, &out_value);
  checks::HostCallEnds(this, submitted);
  request_metadata_.swap(request.metadata);
  if (submitted < 0) {
    // The camera will never fetch this request's input: take it back, so the next fetch gets
    // the buffer of the next accepted request, and hand it to the host, which owns it.
    const auto refused = --input_queue_.end();
    ReturnInput(*refused, signature::kStart);
    input_queue_.erase(refused);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed to submit reprocess request.",
                        signature::kClassName, signature::kStart);
    return android::BAD_VALUE;
  }
  return android::OK;
}

void CameraHal::GetInputBuffer(zelk::StreamBuffer& buffer) {
  checks::BeforeLock(this, checks::kBufferLock, "get_input_buffer_cb");
  android::Mutex::Autolock lock(buffer_lock_);
  checks::FetchArrives(this);
  if (input_queue_.empty()) {
    checks::FetchFoundNothing(this);
    HandOutEmptyBuffer(buffer);
    return;
  }
  const auto head = input_queue_.begin();
  if (IsEmptyMark(*head)) {
    // A request whose input a failed Delete returned: it gets the empty buffer, and the
    // inputs queued behind it stay with their own requests.
    input_queue_.erase(head);
    HandOutEmptyBuffer(buffer);
    return;
  }
  AppendHostCopy(inflight_inputs_, *head);
  buffer = *head;
  input_queue_.erase(head);
}

void CameraHal::HandOutEmptyBuffer(zelk::StreamBuffer& buffer) {
  buffer = kEmptyStreamBuffer;
  // Recorded in fetch order, so that its give-back returns nothing whatever the camera changed
  // in it.
  inflight_inputs_.push_back(kEmptyStreamBuffer);
  MarkAsEmpty(*--inflight_inputs_.end());
  __android_log_print(ANDROID_LOG_ERROR, nullptr,
                      "%s: No input buffer queued; handing over an empty buffer\n",
                      signature::kGetInputBuffer);
}

void CameraHal::ReturnInputBuffer(zelk::StreamBuffer& buffer) {
  checks::BeforeLock(this, checks::kBufferLock, "return_input_buffer_cb");
  android::Mutex::Autolock lock(buffer_lock_);
  checks::GiveBackArrives(this, buffer);
  // Found by identity alone, in fetch order: the camera may change every other field. The
  // give-back of a handed-out empty buffer returns nothing, since it was never a host buffer.
  for (auto entry = inflight_inputs_.begin(); entry != inflight_inputs_.end(); ++entry) {
    if (entry->buffer_id != buffer.buffer_id) continue;
    if (!IsEmptyMark(*entry)) ReturnInput(*entry, signature::kReturnInputBuffer);
    inflight_inputs_.erase(entry);
    return;
  }
  checks::UnknownGiveBack(this, buffer);
}

void CameraHal::ReturnAllInputBuffers() {
  android::Mutex::Autolock lock(buffer_lock_);
  checks::DeleteFindsInputsFetched(this, inflight_inputs_);
  // The handed-out empty buffers stay in flight until the camera gives them back (or the
  // streams are deleted), so that a late give-back of one is never taken for a later input
  // with the same identity.
  for (auto entry = inflight_inputs_.begin(); entry != inflight_inputs_.end();) {
    if (IsEmptyMark(*entry)) {
      ++entry;
      continue;
    }
    ReturnInput(*entry, signature::kReturnAllInputBuffers);
    entry = inflight_inputs_.erase(entry);
  }
  // The queued inputs of accepted requests go back too. Should the streams survive, the camera
  // still fetches for those requests: each keeps its place as a placeholder and gets the empty
  // buffer, never the input of a later request.
  for (zelk::StreamBuffer& entry : input_queue_) {
    if (IsEmptyMark(entry)) continue;
    ReturnInput(entry, signature::kReturnAllInputBuffers);
    MarkAsEmpty(entry);
  }
  // The buffers of unsubmitted frames were never the camera's: they are dropped.
  checks::FramesDropped(this, checks::DropPoint::kDelete, pending_bursts_, ready_bursts_);
  pending_bursts_.clear();
  ready_bursts_.clear();
}

void CameraHal::ForgetEmptyBuffers() {
  // Only placeholders are queued: nothing is submitted while Delete runs.
  input_queue_.clear();
  for (auto entry = inflight_inputs_.begin(); entry != inflight_inputs_.end();) {
    entry = IsEmptyMark(*entry) ? inflight_inputs_.erase(entry) : ++entry;
  }
}

void CameraHal::ReturnInput(const zelk::StreamBuffer& input, const char* caller_signature) {
  ReturnInput(source_stream_id_, input, caller_signature);
}

void CameraHal::ReturnInput(int32_t stream_id, const zelk::StreamBuffer& input,
                            const char* caller_signature) {
  checks::HostCallBegins(this, checks::kBufferLock, "ReturnHostBuffer", input);
  const int32_t status = context_->ReturnHostBuffer(stream_id, input);
  checks::HostCallEnds(this, status);
  if (status != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s: Failed to return input buffer: %d\n",
                        caller_signature, status);
  }
}

void CameraHal::EndBurst() {
  android::Mutex::Autolock lock(buffer_lock_);
  checks::FramesDropped(this, checks::DropPoint::kBurstEnd, pending_bursts_, ready_bursts_);
  pending_bursts_.clear();
  ready_bursts_.clear();
}

void CameraHal::ReprocessCallback(int32_t /*unused*/, zelk::StreamBuffer buffer) {
  checks::OutputBegins(this, buffer, configured_, reprocessed_count_, burst_size_);
  DeliverBuffers(kEmptyStreamBuffer, buffer);
  if (Start() != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed: Wrong state. Reprocess is not started.\n",
                        signature::kReprocessCallback);
  }
  // The host delivers one output at a time, so a load and a store count without a locked
  // read-modify-write.
  const uint32_t count = reprocessed_count_.load(std::memory_order_relaxed) + 1;
  if (count == burst_size_.load(std::memory_order_relaxed)) {
    EndBurst();
    reprocessed_count_.store(0, std::memory_order_relaxed);
    started_.store(false, std::memory_order_relaxed);
  } else {
    reprocessed_count_.store(count, std::memory_order_relaxed);
  }
  checks::OutputEnds(this);
}

void CameraHal::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  if (HasClient()) {
    const checks::ClientDelivery delivery(this);
    Callbacks::DeliverBuffers(input, output);
    return;
  }
  // Nobody would give this output back: it goes straight back to its stream's pool.
  const int32_t status = context_->ReturnHostBuffer(output.stream_id, output);
  if (status != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s: Failed to return output buffer: %d\n",
                        signature::kReprocessCallback, status);
  }
}

status_t CameraHal::ReturnBuff(zelk::StreamBuffer buffer) {
  checks::OutputGivenBack(this, buffer);
  return context_->ReturnHostBuffer(buffer.stream_id, buffer);
}

}  // namespace zelk::recorder
