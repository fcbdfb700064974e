// Stream configuration and teardown: Create, ValidateInput and Delete.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <android/log.h>
#include <system/camera_metadata.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/camera_hal/Signatures.h"
#include "recorder/checks/Hooks.h"

namespace zelk::recorder {

namespace {

// Walks the camera's formats map: consecutive entries of an input format, a count n and n
// output formats. A malformed entry (no count, a negative count, or outputs past the end)
// ends the walk without a match, so nothing past the end is read and the walk always moves on.
bool FormatsMapOffers(const int32_t* map, size_t size, int32_t input_format,
                      int32_t output_format) {
  // 64-bit positions: on 32-bit targets i + 2 + n could wrap a size_t.
  const uint64_t end = size;
  uint64_t i = 0;
  while (i < end) {
    if (i + 1 >= end) return false;
    const int32_t count = map[i + 1];
    if (count < 0) return false;
    const uint64_t next = i + 2 + static_cast<uint64_t>(count);
    if (next > end) return false;
    if (map[i] == input_format) {
      for (uint64_t k = i + 2; k < next; ++k) {
        if (map[k] == output_format) return true;
      }
    }
    i = next;
  }
  return false;
}

}  // namespace

status_t CameraHal::ValidateInput(const android::CameraMetadata& static_meta,
                                  const ReprocParam& input_param, const ReprocParam& output_param) {
  if (!static_meta.exists(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP)) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP\n",
                        signature::kValidateInput);
  } else {
    const camera_metadata_ro_entry_t map =
        static_meta.find(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP);
    if (map.type == TYPE_INT32 && map.count > 0 &&
        FormatsMapOffers(map.data.i32, map.count, input_param.format, output_param.format)) {
      return android::OK;
    }
  }
  __android_log_print(ANDROID_LOG_ERROR, nullptr,
                      "%s: Failed: input format: 0x%x out format 0x%x\n", signature::kValidateInput,
                      static_cast<unsigned>(input_param.format),
                      static_cast<unsigned>(output_param.format));
  return android::BAD_VALUE;
}

int32_t CameraHal::Create(const int32_t source_stream_id, const ReprocParam& input_param,
                          const ReprocParam& output_param, const uint32_t output_arg,
                          const uint32_t burst_size, const void* static_meta,
                          const void* /*unused*/) {
  checks::CreateArrives(this, source_stream_id, input_param, output_param, output_arg, burst_size);
  if (static_meta == nullptr) {
    checks::NullPointer(this, "Create", "static_meta");
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed: Static metadata is null.",
                        signature::kClassName, signature::kCreate);
    return android::BAD_VALUE;
  }
  if (configured_) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed: Already configured.",
                        signature::kClassName, signature::kCreate);
    return android::BAD_VALUE;
  }
  if (started_) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed: Wrong state.",
                        signature::kClassName, signature::kCreate);
    return android::BAD_VALUE;
  }
  if (ValidateInput(*static_cast<const android::CameraMetadata*>(static_meta), input_param,
                    output_param) != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed: Wrong input parameters.",
                        signature::kClassName, signature::kCreate);
    return android::BAD_VALUE;
  }

  int32_t result = 0;
  {
    checks::BeforeLock(this, checks::kBothLocks, "Create");
    android::Mutex::Autolock config(config_lock_);
    {
      android::Mutex::Autolock buffers(buffer_lock_);
      source_stream_id_ = source_stream_id;
    }
    burst_size_ = burst_size;
    reprocessed_count_ = 0;
    result = CreateStreams(input_param, output_param, output_arg, burst_size);
  }
  // Frames paired while the module had no streams may make a whole burst already, and no
  // further add need come to start it. Only this Create sets the flag: the host runs no
  // Delete beside it.
  if (configured_.load(std::memory_order_acquire)) {
    RunBurstCheck(ReadyBurstWaiting(), signature::kCreate);
  }
  return result;
}

int32_t CameraHal::CreateStreams(const ReprocParam& input_param, const ReprocParam& output_param,
                                 uint32_t output_arg, uint32_t burst_size) {
  // The records live until this returns: the host copies what it keeps.
  const InputReprocStreamParam input_stream = MakeInputStreamParam(input_param);
  int32_t id = 0;
  checks::HostCallBegins(this, checks::kConfigLock, "CreateInputReprocStream");
  int32_t status = context_->CreateInputReprocStream(&input_stream, &id);
  checks::HostCallEnds(this, status, id);
  if (status != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed to create input reprocess stream: %d\n", signature::kCreate,
                        status);
    return status;
  }
  AddStreamId(id);

  const OutputReprocStreamParam output_stream = MakeOutputStreamParam(output_param, burst_size);
  checks::HostCallBegins(this, checks::kConfigLock, "CreateOutputReprocStream");
  status = context_->CreateOutputReprocStream(&output_stream, output_arg, &id);
  checks::HostCallEnds(this, status, id);
  if (status != android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr,
                        "%s: Failed to create output reprocess stream: %d\n", signature::kCreate,
                        status);
    return status;
  }
  AddStreamId(id);
  // Release: a Start that sees the flag also sees the stream ids.
  configured_.store(true, std::memory_order_release);
  return id;
}

// Both records start all zero; the callbacks capture the module and nothing else.
InputReprocStreamParam CameraHal::MakeInputStreamParam(const ReprocParam& param) {
  InputReprocStreamParam record{};
  record.width = param.width;
  record.height = param.height;
  record.format = param.format;
  record.get_input_buffer_cb = [this](zelk::StreamBuffer& buffer) { GetInputBuffer(buffer); };
  record.return_input_buffer_cb = [this](zelk::StreamBuffer& buffer) { ReturnInputBuffer(buffer); };
  return record;
}

OutputReprocStreamParam CameraHal::MakeOutputStreamParam(const ReprocParam& param,
                                                         uint32_t burst_size) {
  OutputReprocStreamParam record{};
  record.width = param.width;
  record.height = param.height;
  record.format = param.format;
  record.stream_mode = kReprocOutputStreamMode;
  record.burst_size = burst_size;
  record.reprocess_cb = [this](int unused, zelk::StreamBuffer buffer) {
    ReprocessCallback(unused, buffer);
  };
  return record;
}

void CameraHal::AddStreamId(int32_t id) {
  android::Mutex::Autolock buffers(buffer_lock_);
  stream_ids_.push_back(id);
}

status_t CameraHal::Delete() {
  checks::DeleteArrives(this);
  checks::BeforeLock(this, checks::kBothLocks, "Delete");
  android::Mutex::Autolock config(config_lock_);
  // The module stops submitting before its inputs go back: an add on another thread that
  // completes a burst while the streams are deleted finds it unconfigured, so no request is
  // left queued past Delete to be fetched by the next configuration's first request. A failed
  // deletion puts the flags back as they were.
  bool was_started = false;
  bool was_configured = false;
  android::Vector<int32_t> ids;
  {
    android::Mutex::Autolock buffers(buffer_lock_);
    was_started = started_.exchange(false);
    was_configured = configured_.exchange(false);
    // Deleted without buffer_lock_: deletion may wait for camera threads that need it. The
    // copy shares the vector's storage.
    ids = stream_ids_;
  }
  ReturnAllInputBuffers();
  checks::ModuleReport(this);

  const size_t deleted = DeleteStreams(ids);
  if (deleted < ids.size()) {
    // The adds that ran meanwhile found the module unconfigured and started nothing: a burst
    // they completed starts now, as their own check would have started it.
    RunBurstCheck(RestoreAfterFailedDelete(deleted, was_started, was_configured),
                  signature::kDelete);
    return android::BAD_VALUE;
  }
  ForgetStreams();
  return android::OK;
}

size_t CameraHal::DeleteStreams(const android::Vector<int32_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    checks::HostCallBegins(this, checks::kConfigLock, "DeleteReprocStream");
    const status_t deleted = context_->DeleteReprocStream(ids[i], 0);
    checks::HostCallEnds(this, deleted, ids[i]);
    if (deleted != android::OK) {
      __android_log_print(ANDROID_LOG_ERROR, nullptr,
                          "%s: Failed to delete non-zsl snapshot stream", signature::kDelete);
      return i;
    }
  }
  return ids.size();
}

void CameraHal::ForgetStreams() {
  android::Mutex::Autolock buffers(buffer_lock_);
  stream_ids_.clear();
  ForgetEmptyBuffers();
}

bool CameraHal::ReadyBurstWaiting() {
  checks::BeforeLock(this, checks::kBufferLock, "Create");
  android::Mutex::Autolock buffers(buffer_lock_);
  return BurstReady();
}

bool CameraHal::RestoreAfterFailedDelete(size_t deleted, bool was_started, bool was_configured) {
  android::Mutex::Autolock buffers(buffer_lock_);
  // Forget the streams that are gone, so a retried Delete starts at the one that failed
  // instead of failing for ever on a stream the host no longer has.
  stream_ids_.removeItemsAt(0, deleted);
  started_ = was_started;
  configured_.store(was_configured, std::memory_order_release);
  // Only frames that became ready during the Delete are here: it emptied the lists before.
  return was_configured && !ready_bursts_.empty() && BurstReady();
}

}  // namespace zelk::recorder
