// Operation sequences decoded from the input, run against the module and the reference model
// at once. Any difference in results, host calls, log lines or deliveries aborts, and prints
// the difference and the steps up to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/model/SequenceDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t steps = 0;
  const std::string difference = zelk::model::ReplaySequence(data, size, &steps);
  if (!difference.empty()) {
    std::string trace;
    zelk::model::ReplaySequence(data, size, &steps, &trace);
    std::fprintf(stderr, "module and model differ:\n%s\nthe sequence:\n%s", difference.c_str(),
                 trace.c_str());
    std::abort();
  }
  return 0;
}
