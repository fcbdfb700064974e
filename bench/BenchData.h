#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::bench {

// Shape of a synthetic capture result: which result tags it holds and how much data.
struct ResultShape {
  // Entries before the shading map; 0 means the realistic set (every result tag once).
  size_t entries = 0;
  // Width and height of ANDROID_STATISTICS_LENS_SHADING_MAP (4 floats per cell); 0 for none.
  size_t shading_width = 0;
  size_t shading_height = 0;
};

// The realistic result: every tag a camera reports per frame, once, in tag order.
ResultShape RealisticShape();
// The realistic result plus a lens shading map, about 50 KB in all.
ResultShape LargeShape();
// A result with `entries` entries: the realistic tags stretched or thinned in tag order, so
// the sensor timestamp keeps its relative position.
ResultShape EntriesShape(size_t entries);

// A capture result of `shape` whose ANDROID_SENSOR_TIMESTAMP is `timestamp`.
android::CameraMetadata MakeResult(const ResultShape& shape, int64_t timestamp);
// Bytes the result's block uses.
size_t UsedBytes(const android::CameraMetadata& result);

// An input buffer of the frame with `timestamp`, identified by `buffer_id`.
zelk::StreamBuffer MakeBuffer(int32_t buffer_id, int64_t timestamp);

}  // namespace zelk::bench
