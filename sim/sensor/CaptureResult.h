#pragma once

#include <cstdint>

#include <camera/CameraMetadata.h>

namespace zelk::sim {

// What the simulated sensor settled on for one frame.
struct CaptureSettings {
  int64_t timestamp_ns = 0;
  int64_t exposure_ns = 0;
  int64_t frame_duration_ns = 0;
  int32_t sensitivity = 0;
  int32_t request_id = 0;
};

// A capture result as a camera reports it: the sensor timestamp that the module pairs on, and
// the usual entries beside it (exposure, sensitivity, frame duration, the 3A states, the lens,
// the JPEG orientation and quality that a reprocess to JPEG uses).
android::CameraMetadata MakeCaptureResult(const CaptureSettings& settings);

}  // namespace zelk::sim
