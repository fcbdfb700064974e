// Burst assembly: pairs each frame's buffer with its capture result by sensor timestamp.

#include <cstdint>

#include <android/log.h>
#include <system/camera_metadata.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/camera_hal/Signatures.h"

namespace zelk::recorder {

int32_t CameraHal::Process(zelk::StreamBuffer& buffer, zelk::StreamBuffer& /*unused*/) {
  AddBuff(buffer);
  return 1;
}

void CameraHal::AddBuff(zelk::StreamBuffer buffer) {
  uint32_t ready_count = 0;
  {
    android::Mutex::Autolock lock(buffer_lock_);
    const auto entry = FindPending(buffer.timestamp);
    if (entry != pending_bursts_.end()) {
      entry->buffer = buffer;
      MoveToReady(entry);
    } else {
      pending_bursts_.push_back(BurstData{buffer, {}, buffer.timestamp});
    }
    ready_count = ready_count_;
  }
  RunBurstCheck(ready_count, signature::kAddBuff);
}

void CameraHal::AddResult(const void* result) {
  const auto& metadata = *static_cast<const android::CameraMetadata*>(result);
  // An entry that holds no timestamp value cannot be paired: treat it as missing. find()
  // gives count 0 both for a missing tag and for an entry without values, so one walk of the
  // result answers what exists() would.
  const camera_metadata_ro_entry_t timestamp_entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  if (timestamp_entry.count == 0 || timestamp_entry.type != TYPE_INT64) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s:%s Sensor timestamp tag missing in result!\n", signature::kClassName,
                        signature::kAddResult);
    return;
  }
  const int64_t timestamp = timestamp_entry.data.i64[0];

  uint32_t ready_count = 0;
  {
    android::Mutex::Autolock lock(buffer_lock_);
    const auto entry = FindPending(timestamp);
    if (entry != pending_bursts_.end()) {
      entry->metadata.append(metadata);
      MoveToReady(entry);
    } else {
      // The result is copied once, straight into the new node.
      pending_bursts_.push_back(BurstData{{}, {}, timestamp});
      (--pending_bursts_.end())->metadata.append(metadata);
    }
    ready_count = ready_count_;
  }
  RunBurstCheck(ready_count, signature::kAddResult);
}

android::List<CameraHal::BurstData>::iterator CameraHal::FindPending(int64_t timestamp) {
  auto entry = pending_bursts_.begin();
  while (entry != pending_bursts_.end() && entry->timestamp != timestamp) ++entry;
  return entry;
}

void CameraHal::MoveToReady(const android::List<BurstData>::iterator& entry) {
  // The node is copied with an empty metadata and the result swapped across, so the move
  // costs a node and no copy of the result.
  ready_bursts_.push_back(BurstData{entry->buffer, {}, entry->timestamp});
  (--ready_bursts_.end())->metadata.swap(entry->metadata);
  pending_bursts_.erase(entry);
  ++ready_count_;
}

void CameraHal::RunBurstCheck(uint32_t ready_count, const char* caller_signature) {
  if (ready_count < burst_size_) return;
  if (Start() != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed: Wrong state. Reprocess is not started.\n", caller_signature);
  }
}

}  // namespace zelk::recorder
