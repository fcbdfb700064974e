#pragma once

#include <rapidcheck.h>

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"

namespace zelk::model {

// A random step that the host, the camera or a client could take with the module in the
// state `model` describes. Camera steps are only drawn once the host holds stream callbacks.
rc::Gen<Step> GenStep(const ReferenceModel& model);

// Whether `step` can be taken in the state `model` describes (for shrunk sequences).
bool StepFits(const Step& step, const ReferenceModel& model);

// `step` with a give-back that names an in-flight buffer bound to that buffer's id.
// `pick` chooses among the in-flight buffers; a negative `pick` leaves the step as it is.
Step Resolve(const Step& step, int pick, const ReferenceModel& model);

}  // namespace zelk::model
