// Saved logs, as zelk-replay reads them: any text, with or without recording dumps, cut short
// or garbled anywhere. The reader refuses what it cannot read with the line it went wrong at,
// and never crashes; a dump it reads is one the sequence writer takes or refuses with a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/replay/DumpReader.h"
#include "sim/replay/SequenceWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  const zelk::replay::DumpRead read = zelk::replay::ReadDumps(log);
  for (const std::string& error : read.errors) {
    if (error.rfind("line ", 0) != 0) {
      std::fprintf(stderr, "a refusal that names no line: %s\n", error.c_str());
      std::abort();
    }
  }
  for (const zelk::replay::Dump& dump : read.dumps) {
    if (dump.first_line == 0 || dump.last_line < dump.first_line) {
      std::fprintf(stderr, "a dump without its lines: %zu-%zu\n", dump.first_line, dump.last_line);
      std::abort();
    }
    const zelk::replay::SequenceOutcome outcome = zelk::replay::EncodeSequence(dump);
    if (outcome.error.empty() == outcome.bytes.empty() && !dump.events.empty()) {
      std::fprintf(stderr, "a sequence neither written nor refused\n");
      std::abort();
    }
  }
  std::string error;
  zelk::replay::PickDump(read, "", &error);
  return 0;
}
