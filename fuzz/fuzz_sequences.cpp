// Operation sequences decoded from the input, run against the module and the reference model
// at once. Any difference in results, host calls, log lines or deliveries aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/model/ModuleHarness.h"
#include "tests/model/ReferenceModel.h"
#include "tests/model/SequenceDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zelk::model::ReferenceModel model;
  zelk::model::ModuleHarness module;
  for (int step = 0; in.remaining_bytes() > 0 && step < 256; ++step) {
    const zelk::model::Step next = zelk::model::DecodeStep(in, model);
    const std::string difference = zelk::model::CompareStep(model, module, next);
    if (!difference.empty()) {
      std::fprintf(stderr, "module and model differ at step %d:\n%s\n", step, difference.c_str());
      std::abort();
    }
  }
  const std::string destroyed = module.Destroy();
  if (!destroyed.empty()) {
    std::fprintf(stderr, "%s", destroyed.c_str());
    std::abort();
  }
  return 0;
}
