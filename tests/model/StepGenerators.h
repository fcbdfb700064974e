#pragma once

#include <rapidcheck.h>

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"
#include "tests/model/StepRules.h"

namespace zelk::model {

// A random step that the host, the camera or a client could take with the module in the
// state `model` describes. Camera steps are only drawn once the host holds stream callbacks.
rc::Gen<Step> GenStep(const ReferenceModel& model);

}  // namespace zelk::model
