#include "recorder/camera_hal/CameraHal.h"

#include <limits>

#include <android/log.h>
#include <system/graphics.h>

#include "recorder/camera_hal/Signatures.h"
#include "recorder/checks/Hooks.h"

namespace zelk::recorder {

namespace {

// Until Create gives the burst size, no number of ready frames makes a burst, so frames that
// arrive early are paired but nothing is submitted.
constexpr uint32_t kNoBurstSize = std::numeric_limits<uint32_t>::max();
// No source stream until Create names one.
constexpr int32_t kNoStream = -1;

}  // namespace

CameraHal::CameraHal(IPostProcCameraContext* context)
    : context_(context),
      source_stream_id_(kNoStream),
      started_(false),
      configured_(false),
      burst_size_(kNoBurstSize),
      reprocessed_count_(0) {}

CameraHal::~CameraHal() { checks::ModuleGone(this); }

void CameraHal::SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) {
  checks::ClientChanges(this, "SetCallbacks");
  Callbacks::SetCallbacks(callbacks);
}

void CameraHal::ClearCallbacks() {
  checks::ClientChanges(this, "ClearCallbacks");
  Callbacks::ClearCallbacks();
}

status_t CameraHal::Stop() { return android::OK; }

status_t CameraHal::GetCapabilities(ReprocCaps* caps) {
  if (caps == nullptr) {
    checks::NullPointer(this, "GetCapabilities", "caps");
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%s: Failed: Capabilities record is null.",
                        signature::kClassName, signature::kGetCapabilities);
    return android::BAD_VALUE;
  }
  caps->flags = 0;
  caps->output_format = HAL_PIXEL_FORMAT_BLOB;
  caps->input_format = HAL_PIXEL_FORMAT_YCbCr_420_888;
  caps->features = 0;
  caps->limits = 0;
  return android::OK;
}

}  // namespace zelk::recorder
