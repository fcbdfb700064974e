// With ZELK_CHECKS_RECORDING_EVENTS=0 the checks run without a recording: breaches are reported
// and no dump is logged.

#include <string>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;

TEST_F(HostChecksTest, WithoutARecordingBreachesAreReportedAndNothingIsDumped) {
  Configure(1);
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this](zelk::StreamBuffer, zelk::StreamBuffer output) {
        EXPECT_EQ(hal->ReturnBuff(output), 0);
        hal->AddResult(nullptr);  // a breach inside a delivery
      }));
  AddFrame(1, 100);
  ServeRequest(101);
  hal->AddResult(nullptr);
  ASSERT_EQ(hal->Delete(), 0);

  EXPECT_EQ(Breaches().size(), 1u);
  for (const LogLine& line : log.CheckLines()) {
    EXPECT_EQ(line.message.find("zelk-rec:"), std::string::npos) << line.message;
  }
  EXPECT_NE(LastCounts().message.find("null-pointer"), std::string::npos) << LastCounts().message;
}

// A second module, configured once the checks' clock runs, and used for thousands of frames:
// still no dump, and the checks still count its breaches.
TEST_F(HostChecksTest, WithoutARecordingALaterModuleIsCheckedAlike) {
  Configure(1);
  ASSERT_EQ(hal->Delete(), 0);
  hal = new recorder::CameraHal(&host);
  hal->SetCallbacks(client);
  Configure(1);
  for (int32_t frame = 1; frame <= 4000; ++frame) {
    AddFrame(frame, 10 * frame);
    ServeRequest(100000 + frame);
  }
  hal->AddResult(nullptr);
  ASSERT_EQ(hal->Delete(), 0);

  for (const LogLine& line : log.CheckLines()) {
    EXPECT_EQ(line.message.find("zelk-rec:"), std::string::npos) << line.message;
  }
  EXPECT_NE(LastCounts().message.find("null-pointer 1"), std::string::npos) << LastCounts().message;
}

// Without a recording nothing else looks the module's state up first: a client change inside
// its delivery, after thousands of other modules were used on that thread, is still seen.
TEST_F(HostChecksTest, WithoutARecordingAClientChangeAfterManyOtherModulesIsSeen) {
  constexpr int kOthers = 2000;
  std::vector<android::sp<recorder::CameraHal>> others;
  others.reserve(kOthers);
  for (int i = 0; i < kOthers; ++i) others.push_back(new recorder::CameraHal(&host));
  Configure(1);
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this, &others](zelk::StreamBuffer, zelk::StreamBuffer) {
        for (auto& other : others) {
          zelk::StreamBuffer buffer = MakeBuffer(1, 1);
          zelk::StreamBuffer unused{};
          other->Process(buffer, unused);
        }
        hal->ClearCallbacks();
      }));
  AddFrame(1, 100);
  ServeRequest(101);

  const std::vector<LogLine> breaches = Breaches();
  ASSERT_EQ(breaches.size(), 1u);
  EXPECT_EQ(breaches[0].message.rfind("breach client-change-during-delivery: ", 0), 0u)
      << breaches[0].message;
}

}  // namespace
}  // namespace zelk::testing
