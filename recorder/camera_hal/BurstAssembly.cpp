// Burst assembly: pairs each frame's buffer with its capture result by sensor timestamp.

#include <atomic>
#include <cstdint>

#include <android/log.h>
#include <system/camera_metadata.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/camera_hal/Signatures.h"
#include "recorder/checks/Hooks.h"

namespace zelk::recorder {

int32_t CameraHal::Process(zelk::StreamBuffer& buffer, zelk::StreamBuffer& /*unused*/) {
  AddBuff(buffer);
  return 1;
}

void CameraHal::AddBuff(zelk::StreamBuffer buffer) {
  bool burst_ready = false;
  {
    checks::BeforeLock(this, checks::kBufferLock, "Process");
    android::Mutex::Autolock lock(buffer_lock_);
    checks::ProcessArrives(this, buffer);
    checks::BufferHandedIn(this, buffer, pending_bursts_, ready_bursts_, input_queue_,
                           inflight_inputs_);
    const auto entry = LocatePending(buffer.timestamp);
    if (!HoldsTimestamp(entry, buffer.timestamp)) {
      InsertEntry(pending_bursts_, entry, buffer, buffer.timestamp);
    } else if (entry->metadata.isEmpty()) {
      ReplacePendingBuffer(*entry, buffer);
    } else {
      MoveToReady(entry, buffer);
    }
    burst_ready = BurstReady();
  }
  RunBurstCheck(burst_ready, signature::kAddBuff);
}

void CameraHal::AddResult(const void* result) {
  if (result == nullptr) {
    checks::NullPointer(this, "AddResult", "result");
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s Result is null!\n",
                        signature::kClassName, signature::kAddResult);
    return;
  }
  const auto& metadata = *static_cast<const android::CameraMetadata*>(result);
  // An entry that holds no timestamp value cannot be paired: treat it as missing. find()
  // gives count 0 both for a missing tag and for an entry without values, so one walk of the
  // result answers what exists() would. The type is read only once there is a value.
  const camera_metadata_ro_entry_t timestamp_entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  if (timestamp_entry.count == 0 || timestamp_entry.type != TYPE_INT64) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s:%s Sensor timestamp tag missing in result!\n", signature::kClassName,
                        signature::kAddResult);
    return;
  }
  const int64_t timestamp = timestamp_entry.data.i64[0];

  bool burst_ready = false;
  {
    checks::BeforeLock(this, checks::kBufferLock, "AddResult");
    android::Mutex::Autolock lock(buffer_lock_);
    checks::AddResultArrives(this, metadata, timestamp_entry);
    checks::ResultHandedIn(this, timestamp, pending_bursts_, ready_bursts_, input_queue_,
                           inflight_inputs_);
    const auto entry = LocatePending(timestamp);
    if (!HoldsTimestamp(entry, timestamp)) {
      // The result is copied once, straight into the new node.
      InsertEntry(pending_bursts_, entry, zelk::StreamBuffer{}, timestamp)
          .metadata.append(metadata);
    } else {
      // A buffer-only entry becomes ready; a further part of a result whose frame has no
      // buffer yet joins the entry, which waits for its buffer.
      const bool has_buffer = entry->metadata.isEmpty();
      entry->metadata.append(metadata);
      if (has_buffer) MoveToReady(entry, entry->buffer);
    }
    burst_ready = BurstReady();
  }
  RunBurstCheck(burst_ready, signature::kAddResult);
}

void CameraHal::ReplacePendingBuffer(BurstData& entry, const zelk::StreamBuffer& buffer) {
  const zelk::StreamBuffer replaced = entry.buffer;
  entry.buffer = buffer;
  // The same buffer handed over again (its stream and identity, with the timestamp it was
  // found by) is only a newer record of it: it goes back once, as the input of its request.
  if (replaced.buffer_id == buffer.buffer_id && replaced.stream_id == buffer.stream_id) return;
  // Another buffer for the frame: no request will ever use the older one, so it goes back to
  // its own stream, since pairing runs before Create names a source stream too.
  ReturnInput(replaced.stream_id, replaced, signature::kAddBuff);
}

bool CameraHal::BurstReady() {
  const uint32_t burst_size = burst_size_.load(std::memory_order_relaxed);
  // Counted from both ends at once: each step is a dependent load, and the two chains are
  // independent, so their loads overlap and a count costs about half the steps' latency.
  // The entries not yet counted are those in [front, back).
  auto front = ready_bursts_.begin();
  auto back = ready_bursts_.end();
  uint32_t count = 0;
  while (count < burst_size) {
    if (front == back) return false;
    ++front;
    if (++count == burst_size || front == back) break;
    --back;
    ++count;
  }
  return count >= burst_size;
}

android::List<CameraHal::BurstData>::iterator CameraHal::LocatePending(int64_t timestamp) {
  // pending_bursts_ is in ascending timestamp order with no timestamp twice, so the place
  // found is the only entry with `timestamp` if there is one. The walk runs from both ends at
  // once: in capture order a frame's first half goes after the newest entry and its second
  // half finds it there, while the half of a frame whose other half lags far behind finds it
  // at the oldest end. The two chains of loads are independent, so they overlap. Entries
  // before `front` are older than `timestamp`, those from `back` on newer.
  auto front = pending_bursts_.begin();
  auto back = pending_bursts_.end();
  while (front != back) {
    if (front->timestamp >= timestamp) return front;
    --back;
    if (back->timestamp == timestamp) return back;
    if (back->timestamp < timestamp) return ++back;
    ++front;
  }
  return front;
}

bool CameraHal::HoldsTimestamp(const android::List<BurstData>::iterator& entry, int64_t timestamp) {
  return entry != pending_bursts_.end() && entry->timestamp == timestamp;
}

CameraHal::BurstData& CameraHal::InsertEntry(android::List<BurstData>& list,
                                             const android::List<BurstData>::iterator& position,
                                             const zelk::StreamBuffer& buffer, int64_t timestamp) {
  // android::List copies what it inserts; copying an empty entry and filling it in place
  // spares a temporary entry and its metadata container. The entry is never destroyed, so an
  // add on a host thread at process exit still finds it.
  static const BurstData& kNoFrame = *new BurstData{};
  BurstData& entry = *list.insert(position, kNoFrame);
  entry.buffer = buffer;
  entry.timestamp = timestamp;
  return entry;
}

void CameraHal::MoveToReady(const android::List<BurstData>::iterator& entry,
                            const zelk::StreamBuffer& buffer) {
  InsertEntry(ready_bursts_, ready_bursts_.end(), buffer, entry->timestamp)
      .metadata.swap(entry->metadata);
  pending_bursts_.erase(entry);
}

void CameraHal::RunBurstCheck(bool burst_ready, const char* caller_signature) {
  if (!burst_ready) return;
  if (Start() != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed: Wrong state. Reprocess is not started.\n", caller_signature);
  }
}

}  // namespace zelk::recorder
