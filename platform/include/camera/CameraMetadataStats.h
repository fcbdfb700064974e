// Counters of CameraMetadata for tests and benchmarks.
#ifndef CAMERA_CAMERA_METADATA_STATS_H
#define CAMERA_CAMERA_METADATA_STATS_H

#include <cstdint>

namespace android {

// Deep copies made so far in this process: one per copy construction, copy assignment or
// append of a non-empty source. Copying or appending an empty source counts nothing.
uint64_t CameraMetadataDeepCopyCount();

}  // namespace android

#endif  // CAMERA_CAMERA_METADATA_STATS_H
