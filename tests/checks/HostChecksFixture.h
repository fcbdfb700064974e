#pragma once

// A small host over the mock camera for the checking build's tests: the module, its client and
// helpers that hand halves over and read the checks' lines.

#include <android/log.h>

#include <string>
#include <vector>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {

class HostChecksTest : public CameraHalTest {
 public:
  // The plants below play the host, the camera and the client.
  using CameraHalTest::AddFrame;
  using CameraHalTest::client;
  using CameraHalTest::Configure;
  using CameraHalTest::hal;
  using CameraHalTest::host;
  using CameraHalTest::ServeRequest;

  std::vector<LogLine> LinesStartingWith(const std::string& prefix) const {
    std::vector<LogLine> found;
    for (const LogLine& line : log.CheckLines()) {
      if (line.message.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  std::vector<LogLine> Breaches() const { return LinesStartingWith("breach "); }
  std::vector<std::string> Drops() const {
    std::vector<std::string> drops;
    for (const LogLine& line : LinesStartingWith("drop ")) {
      EXPECT_EQ(line.priority, ANDROID_LOG_INFO) << line.message;
      drops.push_back(line.message.substr(0, line.message.find(" is dropped")));
    }
    return drops;
  }
  // The counts line of the last Delete.
  LogLine LastCounts() const {
    const std::vector<LogLine> counts = LinesStartingWith("counts at Delete: ");
    return counts.empty() ? LogLine{} : counts.back();
  }

  // As Configure, but keeps the lines logged so far.
  void CreateAgain(uint32_t burst_size) {
    const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
    ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, burst_size, &meta,
                          nullptr),
              kOutputStreamId);
  }

  void HandIn(int32_t id, int64_t timestamp, int32_t stream = 0) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp, stream);
    zelk::StreamBuffer unused{};
    hal->Process(buffer, unused);
  }
  void ResultFor(int64_t timestamp) {
    const android::CameraMetadata result = MakeResult(timestamp);
    hal->AddResult(&result);
  }
};

}  // namespace zelk::testing
