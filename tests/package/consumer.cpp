// Builds a module over a host context from the installed headers and library, and checks that
// what a host sees at run time is the module.
#include <cstdio>

#include "recorder/camera_hal/CameraHal.h"

namespace {

class NoHost : public zelk::recorder::IPostProcCameraContext {
 public:
  int32_t ReturnHostBuffer(int32_t, zelk::StreamBuffer) override { return 0; }
  int32_t CreateOutputReprocStream(const zelk::recorder::OutputReprocStreamParam*, uint32_t,
                                   int32_t*) override {
    return -1;
  }
  int32_t CreateInputReprocStream(const zelk::recorder::InputReprocStreamParam*,
                                  int32_t*) override {
    return -1;
  }
  int32_t SubmitReprocRequest(const zelk::recorder::ReprocRequest*, int32_t, int64_t*) override {
    return -1;
  }
  int32_t DeleteReprocStream(int32_t, int32_t) override { return 0; }
};

}  // namespace

int main() {
  NoHost host;
  android::sp<zelk::recorder::ICameraModule> module = new zelk::recorder::CameraHal(&host);
  zelk::recorder::ReprocCaps caps{};
  const bool ok = module->GetCapabilities(&caps) == 0 && caps.output_format == 33 &&
                  caps.input_format == 35 && module->Start() == -22 && module->Delete() == 0;
  std::printf("consumer: %s\n", ok ? "module answers as expected" : "unexpected answer");
  return ok ? 0 : 1;
}
