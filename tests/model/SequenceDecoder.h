#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"

namespace zelk::model {

// The next step that the input describes, for the module in the state `model` describes. Camera
// steps are only decoded once the host holds the stream callbacks, and a give-back may name an
// in-flight buffer.
Step DecodeStep(FuzzedDataProvider& in, const ReferenceModel& model);

}  // namespace zelk::model
