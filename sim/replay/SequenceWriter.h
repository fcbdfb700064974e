#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/replay/DumpReader.h"

namespace zelk::replay {

struct SequenceOutcome {
  std::string error;               // why no input was written; empty on success
  std::vector<std::string> notes;  // what the sequence could not keep of the dump
  size_t steps = 0;
  std::vector<uint8_t> bytes;
};

// The dump as an input of the sequence fuzzer (fuzz/fuzz_sequences.cpp, decoded by
// tests/model/SequenceDecoder.cpp): one step per call the host or the camera made, with the
// host's recorded answers. Only a sequential dump has such a form: one in which no thread
// calls the host while another thread's call is under way.
SequenceOutcome EncodeSequence(const Dump& dump);
// EncodeSequence, written to `path`.
SequenceOutcome WriteSequence(const Dump& dump, const std::string& path);

}  // namespace zelk::replay
