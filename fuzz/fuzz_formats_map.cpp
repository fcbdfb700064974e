// Arbitrary formats maps and format pairs through ValidateInput and Create. The verdict must
// be the reference model's, and a refused pair must leave the host untouched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <android/log.h>
#include <camera/CameraMetadata.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/model/ReferenceModel.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace {

// Small format values most of the time, so entries match as often as not.
int32_t Format(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegralInRange<int32_t>(0x20, 0x23);
  return in.ConsumeIntegral<int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zelk::testing::MakeParam;
  FuzzedDataProvider in(data, size);
  const int32_t input_format = Format(in);
  const int32_t output_format = Format(in);
  const bool present = in.ConsumeBool();
  std::vector<int32_t> map;
  while (in.remaining_bytes() >= sizeof(int32_t)) map.push_back(in.ConsumeIntegral<int32_t>());

  android::CameraMetadata static_meta;
  if (present) {
    static_meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map.data(), map.size());
  }
  const bool offered =
      present && zelk::model::ReferenceModel::FormatsMapOffers(map, input_format, output_format);

  ::testing::NiceMock<zelk::testing::MockCameraContext> host;
  android::sp<zelk::recorder::CameraHal> hal = new zelk::recorder::CameraHal(&host);
  const auto input = MakeParam(input_format);
  const auto output = MakeParam(output_format);
  if ((hal->ValidateInput(static_meta, input, output) == 0) != offered) std::abort();

  const int32_t created = hal->Create(7, input, output, 0, 1, &static_meta, nullptr);
  if (offered != (created == zelk::testing::kOutputStreamId)) std::abort();
  if (!offered && !host.Calls().empty()) std::abort();
  if (offered && hal->Delete() != 0) std::abort();
  return 0;
}
