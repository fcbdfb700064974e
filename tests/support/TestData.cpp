/*
 * Builds the buffers, metadata and parameters that tests feed to the module, and reads back or
 * compares what comes out.
 */
#include "tests/support/TestData.h"

#include <cstring>

#include <system/camera_metadata.h>

namespace zelk::testing {

zelk::StreamBuffer MakeBuffer(int32_t buffer_id, int64_t timestamp, int32_t stream_id) {
  zelk::StreamBuffer buffer{};
  auto* bytes = reinterpret_cast<uint8_t*>(&buffer);
  for (size_t i = 0; i < sizeof(buffer); ++i) {
    // Byte i holds buffer_id * 31 + i, cut to eight bits: for id 9 the first byte is 279 - 256 =
    // 23. The named fields are set after this loop, which would overwrite them.
    bytes[i] = static_cast<uint8_t>(static_cast<size_t>(buffer_id) * 31 + i);
  }
  buffer.timestamp = timestamp;
  buffer.stream_id = stream_id;
  buffer.buffer_id = buffer_id;
  return buffer;
}

android::CameraMetadata MakeResult(int64_t timestamp, int32_t request_id) {
  android::CameraMetadata result;
  result.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1);
  result.update(ANDROID_REQUEST_ID, &request_id, 1);
  const int64_t exposure = 10'000'000;
  result.update(ANDROID_SENSOR_EXPOSURE_TIME, &exposure, 1);
  const uint8_t ae_state = 2;  // converged
  result.update(ANDROID_CONTROL_AE_STATE, &ae_state, 1);
  return result;
}

android::CameraMetadata MakeStaticMeta(const std::vector<int32_t>& map) {
  android::CameraMetadata meta;
  meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map.data(), map.size());
  return meta;
}

// Each entry is an input format, the number of outputs, then that many output formats, so the 2
// must change with the list.
std::vector<int32_t> DefaultFormatsMap() { return {kYuv, 2, kBlob, kYuv}; }

recorder::ReprocParam MakeParam(int32_t format, uint32_t width, uint32_t height) {
  recorder::ReprocParam param{};
  // A non-zero fill stands out from the zeros of param{}, so losing these bytes can be noticed.
  std::memset(param.host_reserved, 0xAB, sizeof(param.host_reserved));
  param.width = width;
  param.height = height;
  param.format = format;
  return param;
}

zelk::StreamBuffer ModuleEmptyBuffer() {
  zelk::StreamBuffer empty{};
  // Zero is a valid file descriptor, so -1 marks the absence of a fence.
  empty.fence = -1;
  return empty;
}

// Compares padding as well as fields.
bool SameBytes(const zelk::StreamBuffer& a, const zelk::StreamBuffer& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Gives -1 when the entry is missing, which keeps a timestamp of 0 distinct.
int64_t TimestampOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 ? entry.data.i64[0] : -1;
}

int32_t RequestIdOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_REQUEST_ID);
  return entry.count > 0 ? entry.data.i32[0] : -1;
}

}  // namespace zelk::testing
