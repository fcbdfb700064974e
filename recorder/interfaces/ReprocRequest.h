#pragma once

#include <cstddef>
#include <cstdint>

#include <camera/CameraMetadata.h>
#include <utils/Vector.h>

namespace zelk::recorder {

// One reprocess request: one frame. The module builds it on its stack for each submission; the
// host copies what it needs during SubmitReprocRequest and must not keep the address.
struct ReprocRequest {
  // The frame's capture result, as the host handed it to AddResult (its parts appended in
  // order, if the frame's result came in more than one). Its ANDROID_SENSOR_TIMESTAMP equals
  // the timestamp of the input buffer that the camera fetches for this request.
  android::CameraMetadata metadata;
  // The ids of the module's reprocess streams, in creation order: input, then output. An input
  // stream left from a failed Create stays in front of them until Delete.
  android::Vector<int32_t> stream_ids;
};

// offsetof on records with class members is conditionally supported; both compilers
// give the layout offsets these records are pinned to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#if defined(__arm__) && defined(_LIBCPP_VERSION)
static_assert(sizeof(android::CameraMetadata) == 12);
static_assert(sizeof(android::Vector<int32_t>) == 20);
static_assert(offsetof(ReprocRequest, stream_ids) == 12);
static_assert(sizeof(ReprocRequest) == 32);
#endif

#pragma GCC diagnostic pop

}  // namespace zelk::recorder
