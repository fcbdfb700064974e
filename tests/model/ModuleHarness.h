#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <camera/CameraMetadata.h>
#include <gmock/gmock.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MockCameraContext.h"

namespace zelk::model {

android::CameraMetadata ToCameraMetadata(const Meta& meta);
Meta ToMeta(const android::CameraMetadata& metadata);

// A client that writes down what reaches it.
class RecordingClient : public recorder::IReprocessCallbacks {
 public:
  RecordingClient(int index, Outcome* sink, int32_t* notify_status)
      : index_(index), sink_(sink), notify_status_(notify_status) {}
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  android::status_t NotifyValue(int32_t value) override;
  void SetCallbacks(const android::sp<recorder::IReprocessCallbacks>&) override {}
  void ClearCallbacks() override {}

 private:
  const int index_;
  Outcome* const sink_;
  const int32_t* const notify_status_;
};

// The real module over the recording mock host, with the log captured and two clients. Runs a
// step on it and reports what it showed, in the same form as the model's prediction.
class ModuleHarness {
 public:
  ModuleHarness();
  ~ModuleHarness();
  ModuleHarness(const ModuleHarness&) = delete;
  ModuleHarness& operator=(const ModuleHarness&) = delete;

  Outcome Run(const Step& step);
  // The checking build's lines of the last step run.
  std::vector<testing::LogLine> CheckLines() const { return log_.CheckLines(); }

  // Releases the module; the host must see no call. Empty if it saw none.
  std::string Destroy();

 private:
  struct Runner;
  HostReply NextReply();
  void Collect();

  ::testing::NiceMock<testing::MockCameraContext> host_;
  testing::LogCapture log_;
  Outcome outcome_;
  int32_t notify_status_ = 0;
  android::sp<RecordingClient> clients_[2];
  android::sp<recorder::CameraHal> hal_;
  const std::vector<HostReply>* replies_ = nullptr;
  size_t next_reply_ = 0;
};

// Applies `step` to both and compares everything they showed. Empty when they agree,
// otherwise a description of the difference.
std::string CompareStep(ReferenceModel& model, ModuleHarness& module, const Step& step);

}  // namespace zelk::model
