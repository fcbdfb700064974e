/*
 * Builds the metadata of one frame from two sources: the settings passed in, which vary by frame,
 * and the constants below, which are the same for every frame. It keeps no state, so equal
 * settings give equal entries.
 */
#include "sim/sensor/CaptureResult.h"

#include <system/camera_metadata.h>

namespace zelk::sim {

namespace {

// The values of the Android enums that a settled, focused, auto-white-balanced frame reports.
constexpr uint8_t kAeStateConverged = 2;
constexpr uint8_t kAfStateFocusedLocked = 4;
constexpr uint8_t kAwbStateConverged = 2;
constexpr uint8_t kLensStateStationary = 0;
constexpr uint8_t kJpegQuality = 92;
constexpr int32_t kJpegOrientation = 0;
constexpr float kFocalLengthMm = 4.38f;
constexpr float kAperture = 1.8f;
// Diopters are the inverse of metres, so 0.5 means focus at 2 m.
constexpr float kFocusDistanceDiopters = 0.5f;

// The type of `value` picks the update overload and must match the type the tag is declared with.
// That is why the states and the quality are uint8_t while the orientation is int32_t.
template <typename T>
void Put(android::CameraMetadata& result, uint32_t tag, T value) {
  result.update(tag, &value, 1);
}

}  // namespace

android::CameraMetadata MakeCaptureResult(const CaptureSettings& settings) {
  android::CameraMetadata result;
  Put(result, ANDROID_SENSOR_TIMESTAMP, settings.timestamp_ns);
  Put(result, ANDROID_SENSOR_EXPOSURE_TIME, settings.exposure_ns);
  Put(result, ANDROID_SENSOR_FRAME_DURATION, settings.frame_duration_ns);
  Put(result, ANDROID_SENSOR_SENSITIVITY, settings.sensitivity);
  Put(result, ANDROID_REQUEST_ID, settings.request_id);
  Put(result, ANDROID_CONTROL_AE_STATE, kAeStateConverged);
  Put(result, ANDROID_CONTROL_AF_STATE, kAfStateFocusedLocked);
  Put(result, ANDROID_CONTROL_AWB_STATE, kAwbStateConverged);
  Put(result, ANDROID_LENS_FOCAL_LENGTH, kFocalLengthMm);
  Put(result, ANDROID_LENS_APERTURE, kAperture);
  Put(result, ANDROID_LENS_FOCUS_DISTANCE, kFocusDistanceDiopters);
  Put(result, ANDROID_LENS_STATE, kLensStateStationary);
  Put(result, ANDROID_JPEG_ORIENTATION, kJpegOrientation);
  Put(result, ANDROID_JPEG_QUALITY, kJpegQuality);
  return result;
}

}  // namespace zelk::sim
