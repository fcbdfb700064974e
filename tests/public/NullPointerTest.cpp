// A host built from the installed headers alone that hands the module null pointers where it
// reads an object: each call is refused with an error line (and -EINVAL where it returns a
// status), the module's state is unchanged, and it goes on working. The checking build also
// names the breach, once per module.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <android/log.h>
#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>
#include <system/graphics.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/support/LogCapture.h"

namespace zelk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int32_t kSourceStream = 1;
constexpr int32_t kInputStream = 10;
constexpr int32_t kOutputStream = 11;
constexpr int kInvalid = -22;

// A camera that accepts everything and counts what the module asks of it.
class CountingCamera : public recorder::IPostProcCameraContext {
 public:
  int32_t ReturnHostBuffer(int32_t /*stream_id*/, zelk::StreamBuffer /*buffer*/) override {
    ++calls;
    return 0;
  }
  int32_t CreateOutputReprocStream(const recorder::OutputReprocStreamParam* /*param*/,
                                   uint32_t /*output_arg*/, int32_t* stream_id) override {
    ++calls;
    *stream_id = kOutputStream;
    return 0;
  }
  int32_t CreateInputReprocStream(const recorder::InputReprocStreamParam* /*param*/,
                                  int32_t* stream_id) override {
    ++calls;
    *stream_id = kInputStream;
    return 0;
  }
  int32_t SubmitReprocRequest(const recorder::ReprocRequest* /*request*/, int32_t /*flags*/,
                              int64_t* /*out_value*/) override {
    ++calls;
    ++submissions;
    return 0;
  }
  int32_t DeleteReprocStream(int32_t /*stream_id*/, int32_t /*flags*/) override {
    ++calls;
    return 0;
  }

  int calls = 0;
  int submissions = 0;
};

android::CameraMetadata StaticMetadata() {
  android::CameraMetadata meta;
  const int32_t map[] = {HAL_PIXEL_FORMAT_YCbCr_420_888, 1, HAL_PIXEL_FORMAT_BLOB};
  meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map, 3);
  return meta;
}

recorder::ReprocParam Param(int32_t format) {
  recorder::ReprocParam param{};
  param.width = 64;
  param.height = 48;
  param.format = format;
  return param;
}

class NullPointerTest : public ::testing::Test {
 protected:
  int32_t Create(const void* meta) {
    return module->Create(kSourceStream, Param(HAL_PIXEL_FORMAT_YCbCr_420_888),
                          Param(HAL_PIXEL_FORMAT_BLOB), 0, 1, meta, nullptr);
  }

  // One frame, both halves: with a burst of 1 it is submitted at once.
  void HandOverFrame(int64_t timestamp) {
    zelk::StreamBuffer buffer{};
    buffer.timestamp = timestamp;
    buffer.stream_id = kSourceStream;
    buffer.buffer_id = 7;
    zelk::StreamBuffer unused{};
    module->Process(buffer, unused);
    android::CameraMetadata result;
    result.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1);
    module->AddResult(&result);
  }

  std::vector<LogLine> Breaches() const {
    std::vector<LogLine> breaches;
    for (const LogLine& line : log.CheckLines()) {
      if (line.message.rfind("breach ", 0) == 0) breaches.push_back(line);
    }
    return breaches;
  }

  void ExpectBreachNamed(const std::string& subject) const {
    if (!CheckingBuildUnderTest()) {
      EXPECT_THAT(Breaches(), IsEmpty());
      return;
    }
    const std::vector<LogLine> breaches = Breaches();
    ASSERT_EQ(breaches.size(), 1u);
    EXPECT_EQ(breaches[0].priority, ANDROID_LOG_ERROR);
    EXPECT_THAT(breaches[0].message, StartsWith("breach null-pointer: "));
    EXPECT_THAT(breaches[0].message, HasSubstr(subject));
  }

  void TearDown() override { module->Delete(); }

  LogCapture log;
  CountingCamera camera;
  android::sp<recorder::ICameraModule> module = new recorder::CameraHal(&camera);
  const android::CameraMetadata static_meta = StaticMetadata();
};

const char kCreateLine[] =
    "CameraHal:virtual int32_t zelk::recorder::CameraHal::Create(const int32_t, const "
    "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &, const uint32_t, const "
    "uint32_t, const void *, const void *): Failed: Static metadata is null.";
const char kAddResultLine[] =
    "CameraHal:virtual void zelk::recorder::CameraHal::AddResult(const void *) Result is null!\n";
const char kCapabilitiesLine[] =
    "CameraHal:virtual status_t zelk::recorder::CameraHal::GetCapabilities("
    "zelk::recorder::ReprocCaps *): Failed: Capabilities record is null.";

TEST_F(NullPointerTest, CreateWithNullStaticMetadataIsRefusedAndCreateWorksAfterIt) {
  EXPECT_EQ(Create(nullptr), kInvalid);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(kCreateLine)));
  EXPECT_EQ(camera.calls, 0);
  ExpectBreachNamed("Create with a null static_meta");

  log.Clear();
  EXPECT_EQ(Create(&static_meta), kOutputStream);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

// On a configured module too: the refusal changes nothing, and frames still go through.
TEST_F(NullPointerTest, NullResultIsDroppedAndTheNextFrameIsSubmitted) {
  ASSERT_EQ(Create(&static_meta), kOutputStream);
  module->AddResult(nullptr);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(kAddResultLine)));
  EXPECT_EQ(camera.submissions, 0);
  ExpectBreachNamed("AddResult with a null result");

  HandOverFrame(1000);
  EXPECT_EQ(camera.submissions, 1);
}

TEST_F(NullPointerTest, NullCapabilitiesRecordIsRefusedAndAValidOneIsFilled) {
  EXPECT_EQ(module->GetCapabilities(nullptr), kInvalid);
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(kCapabilitiesLine)));
  ExpectBreachNamed("GetCapabilities with a null caps");

  recorder::ReprocCaps caps{};
  EXPECT_EQ(module->GetCapabilities(&caps), 0);
  EXPECT_EQ(caps.output_format, HAL_PIXEL_FORMAT_BLOB);
  EXPECT_EQ(caps.input_format, HAL_PIXEL_FORMAT_YCbCr_420_888);
}

// Every null is refused, also the second time; the checking build names the rule once and
// counts each at Delete.
TEST_F(NullPointerTest, EachNullRefusedEveryTimeAndCountedAtDelete) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Create(nullptr), kInvalid);
    module->AddResult(nullptr);
    EXPECT_EQ(module->GetCapabilities(nullptr), kInvalid);
  }
  EXPECT_THAT(log.Lines(), ElementsAre(ErrorLine(kCreateLine), ErrorLine(kAddResultLine),
                                       ErrorLine(kCapabilitiesLine), ErrorLine(kCreateLine),
                                       ErrorLine(kAddResultLine), ErrorLine(kCapabilitiesLine)));
  EXPECT_EQ(camera.calls, 0);
  ExpectBreachNamed("Create with a null static_meta");
  ASSERT_EQ(module->Delete(), 0);
  if (CheckingBuildUnderTest()) {
    const std::vector<LogLine> checks = log.CheckLines();
    ASSERT_FALSE(checks.empty());
    EXPECT_THAT(checks.back().message, StartsWith("counts at Delete: null-pointer 6; "));
  }
}

}  // namespace
}  // namespace zelk::testing
