#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"

namespace zelk::model {

// The next step that the input describes, for the module in the state `model` describes. Camera
// steps are only decoded once the host holds the stream callbacks; a give-back may name an
// in-flight buffer and give back its record as the camera changed it, and a Process may hand a
// recent buffer over again.
Step DecodeStep(FuzzedDataProvider& in, const ReferenceModel& model);

// Decodes `data` step by step (at most kMaxSequenceSteps) and runs each step against a fresh
// module and model, then destroys the module. The first difference ("step N:" and what
// differs), or nothing; adds the steps compared to `*steps`, and with a `trace` writes each
// step there as it runs, one a line.
inline constexpr int kMaxSequenceSteps = 256;
std::string ReplaySequence(const uint8_t* data, size_t size, uint64_t* steps,
                           std::string* trace = nullptr);

}  // namespace zelk::model
