// A host built against the installed package that hands the module null pointers where it
// reads an object. Each call must come back refused, with the module still working after it:
// prints "null-inputs: refused" and exits 0, or names what went wrong and exits 1. The
// module's lines go to stderr through liblog.

#include <cstdint>
#include <cstdio>

#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>
#include <system/graphics.h>

#include "recorder/camera_hal/CameraHal.h"

namespace {

// Accepts every stream and request; counts the calls.
class Camera : public zelk::recorder::IPostProcCameraContext {
 public:
  int32_t ReturnHostBuffer(int32_t /*stream_id*/, zelk::StreamBuffer /*buffer*/) override {
    return Count();
  }
  int32_t CreateOutputReprocStream(const zelk::recorder::OutputReprocStreamParam* /*param*/,
                                   uint32_t /*output_arg*/, int32_t* stream_id) override {
    *stream_id = 11;
    return Count();
  }
  int32_t CreateInputReprocStream(const zelk::recorder::InputReprocStreamParam* /*param*/,
                                  int32_t* stream_id) override {
    *stream_id = 10;
    return Count();
  }
  int32_t SubmitReprocRequest(const zelk::recorder::ReprocRequest* /*request*/, int32_t /*flags*/,
                              int64_t* /*out_value*/) override {
    return Count();
  }
  int32_t DeleteReprocStream(int32_t /*stream_id*/, int32_t /*flags*/) override { return Count(); }

  int calls = 0;

 private:
  int32_t Count() {
    ++calls;
    return 0;
  }
};

zelk::recorder::ReprocParam Param(int32_t format) {
  zelk::recorder::ReprocParam param{};
  param.width = 64;
  param.height = 48;
  param.format = format;
  return param;
}

bool Check(bool holds, const char* what) {
  if (!holds) std::fprintf(stderr, "null-inputs: %s\n", what);
  return holds;
}

}  // namespace

int main() {
  Camera camera;
  bool kept = true;
  {
    android::sp<zelk::recorder::ICameraModule> module = new zelk::recorder::CameraHal(&camera);
    const zelk::recorder::ReprocParam input = Param(HAL_PIXEL_FORMAT_YCbCr_420_888);
    const zelk::recorder::ReprocParam output = Param(HAL_PIXEL_FORMAT_BLOB);
    kept &= Check(module->Create(1, input, output, 0, 1, nullptr, nullptr) == -22,
                  "Create with a null static metadata did not return -22");
    module->AddResult(nullptr);
    kept &= Check(module->GetCapabilities(nullptr) == -22,
                  "GetCapabilities(nullptr) did not return -22");
    kept &= Check(camera.calls == 0, "a refused call reached the camera");

    android::CameraMetadata meta;
    const int32_t map[] = {HAL_PIXEL_FORMAT_YCbCr_420_888, 1, HAL_PIXEL_FORMAT_BLOB};
    meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map, 3);
    kept &= Check(module->Create(1, input, output, 0, 1, &meta, nullptr) == 11,
                  "Create after the refusals failed");
    kept &= Check(module->Delete() == 0, "Delete failed");
  }
  if (kept) std::printf("null-inputs: refused\n");
  return kept ? 0 : 1;
}
