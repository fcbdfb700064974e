#pragma once

#include <cstdint>
#include <vector>

#include <camera/CameraMetadata.h>

namespace zelk::sim {

// What the simulated camera offers to reprocess: YUV_420_888 into BLOB (JPEG) or into
// YUV_420_888, as the entries of ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP.
std::vector<int32_t> OfferedFormatsMap();
bool MapOffers(const std::vector<int32_t>& map, int32_t input_format, int32_t output_format);

// The camera's static characteristics: the formats map, the YUV reprocessing capability, one
// input stream at most, the stream configurations at `width` x `height`, the active array.
android::CameraMetadata MakeStaticMetadata(uint32_t width, uint32_t height);

}  // namespace zelk::sim
