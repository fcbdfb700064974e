#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <camera/CameraMetadata.h>
#include <gmock/gmock.h>
#include <system/graphics.h>
#include <utils/RefBase.h>

#include "recorder/interfaces/IReprocessCallbacks.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::testing {

inline constexpr int32_t kYuv = HAL_PIXEL_FORMAT_YCbCr_420_888;  // 0x23
inline constexpr int32_t kBlob = HAL_PIXEL_FORMAT_BLOB;          // 0x21
inline constexpr int32_t kSourceStreamId = 7;

// A host buffer whose host-owned bytes hold a pattern derived from `buffer_id`, so a test can
// tell that a record went through whole.
zelk::StreamBuffer MakeBuffer(int32_t buffer_id, int64_t timestamp, int32_t stream_id = 0);

// A capture result holding the sensor timestamp and a few usual entries.
android::CameraMetadata MakeResult(int64_t timestamp, int32_t request_id = 0);
// Static characteristics whose formats map is `map`.
android::CameraMetadata MakeStaticMeta(const std::vector<int32_t>& map);
// The map the default configuration uses: YUV to BLOB and YUV to YUV.
std::vector<int32_t> DefaultFormatsMap();

recorder::ReprocParam MakeParam(int32_t format, uint32_t width = 640, uint32_t height = 480);

// The buffer the module hands over where it has no input: all zero, no fence.
zelk::StreamBuffer ModuleEmptyBuffer();

bool SameBytes(const zelk::StreamBuffer& a, const zelk::StreamBuffer& b);
int64_t TimestampOf(const android::CameraMetadata& metadata);
// Request id carried in a result made by MakeResult.
int32_t RequestIdOf(const android::CameraMetadata& metadata);

// A client that records what the module forwards to it.
class MockClient : public recorder::IReprocessCallbacks {
 public:
  MOCK_METHOD(void, DeliverBuffers, (zelk::StreamBuffer input, zelk::StreamBuffer output),
              (override));
  MOCK_METHOD(android::status_t, NotifyValue, (int32_t value), (override));
  MOCK_METHOD(void, SetCallbacks, (const android::sp<recorder::IReprocessCallbacks>& callbacks),
              (override));
  MOCK_METHOD(void, ClearCallbacks, (), (override));
};

}  // namespace zelk::testing
