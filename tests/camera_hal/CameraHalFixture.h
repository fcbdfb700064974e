#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <camera/CameraMetadata.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/camera_hal/ExpectedLines.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace zelk::testing {

// A module over a recording mock host, with a log capture and a registered mock client.
class CameraHalTest : public ::testing::Test {
 protected:
  CameraHalTest() { hal->SetCallbacks(client); }

  // Configures for YUV to BLOB with `burst_size`, then forgets the calls and lines it made.
  void Configure(uint32_t burst_size) {
    const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
    ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, burst_size, &meta,
                          nullptr),
              kOutputStreamId);
    host.ClearCalls();
    log.Clear();
  }

  // Both halves of frame `id`, buffer first.
  void AddFrame(int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp);
    zelk::StreamBuffer unused{};
    hal->Process(buffer, unused);
    const android::CameraMetadata result = MakeResult(timestamp, id);
    hal->AddResult(&result);
  }

  // The camera serves one request: fetch, give back, then deliver output `output_id`.
  zelk::StreamBuffer ServeRequest(int32_t output_id) {
    zelk::StreamBuffer input{};
    host.FetchInput(input);
    zelk::StreamBuffer returned = input;
    host.GiveBackInput(returned);
    host.DeliverOutput(MakeBuffer(output_id, 0, kOutputStreamId));
    return input;
  }

  ::testing::NiceMock<MockCameraContext> host;
  LogCapture log;
  android::sp<::testing::NiceMock<MockClient>> client = new ::testing::NiceMock<MockClient>();
  android::sp<recorder::CameraHal> hal = new recorder::CameraHal(&host);
};

}  // namespace zelk::testing
