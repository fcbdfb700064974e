/*
 * Describes a camera that reprocesses YUV frames of one size, and tells whether a formats map
 * allows a given conversion. OfferedFormatsMap supplies the pairs, MakeStaticMetadata publishes
 * them, and MapOffers reads a map of the same flat layout, so writer and reader must agree on it.
 * Nothing here keeps state.
 */
#include "sim/camera/StaticMetadata.h"

#include <system/camera_metadata.h>
#include <system/graphics.h>

namespace zelk::sim {

std::vector<int32_t> OfferedFormatsMap() {
  return {HAL_PIXEL_FORMAT_YCbCr_420_888, 2, HAL_PIXEL_FORMAT_BLOB, HAL_PIXEL_FORMAT_YCbCr_420_888};
}

// Walks entries laid out as input format, output count, outputs. For the map above, i = 0 has
// count 2, so the outputs sit at 2 and 3 and the walk ends at i = 4. A count that is negative or
// runs past the end gives false, as does an empty map.
bool MapOffers(const std::vector<int32_t>& map, int32_t input_format, int32_t output_format) {
  size_t i = 0;
  while (i + 1 < map.size()) {
    const int32_t count = map[i + 1];
    if (count < 0 || i + 2 + static_cast<size_t>(count) > map.size()) return false;
    for (size_t k = i + 2; map[i] == input_format && k < i + 2 + static_cast<size_t>(count); ++k) {
      if (map[k] == output_format) return true;
    }
    i += 2 + static_cast<size_t>(count);
  }
  return false;
}

android::CameraMetadata MakeStaticMetadata(uint32_t width, uint32_t height) {
  android::CameraMetadata meta;
  const std::vector<int32_t> map = OfferedFormatsMap();
  meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map.data(), map.size());

  const uint8_t capabilities[] = {ANDROID_REQUEST_AVAILABLE_CAPABILITIES_BACKWARD_COMPATIBLE,
                                  ANDROID_REQUEST_AVAILABLE_CAPABILITIES_YUV_REPROCESSING};
  meta.update(ANDROID_REQUEST_AVAILABLE_CAPABILITIES, capabilities, 2);
  const int32_t max_inputs = 1;
  meta.update(ANDROID_REQUEST_MAX_NUM_INPUT_STREAMS, &max_inputs, 1);

  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);
  // Three groups of four values: format, width, height, direction. The count passed to update must
  // follow the number of rows.
  const int32_t configurations[] = {
      HAL_PIXEL_FORMAT_YCbCr_420_888, w, h, ANDROID_SCALER_AVAILABLE_STREAM_CONFIGURATIONS_INPUT,
      HAL_PIXEL_FORMAT_YCbCr_420_888, w, h, ANDROID_SCALER_AVAILABLE_STREAM_CONFIGURATIONS_OUTPUT,
      HAL_PIXEL_FORMAT_BLOB,          w, h, ANDROID_SCALER_AVAILABLE_STREAM_CONFIGURATIONS_OUTPUT};
  meta.update(ANDROID_SCALER_AVAILABLE_STREAM_CONFIGURATIONS, configurations, 12);
  const int32_t active_array[] = {0, 0, w, h};
  meta.update(ANDROID_SENSOR_INFO_ACTIVE_ARRAY_SIZE, active_array, 4);
  const int32_t jpeg_max_size = w * h * 3 / 2;  // never more than the raw 4:2:0 frame
  meta.update(ANDROID_JPEG_MAX_SIZE, &jpeg_max_size, 1);
  return meta;
}

}  // namespace zelk::sim
