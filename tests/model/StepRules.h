#pragma once

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"

namespace zelk::model {

// Whether `step` can be taken in the state `model` describes: a camera step needs the
// callbacks the host was handed.
bool StepFits(const Step& step, const ReferenceModel& model);

// `step` with a give-back that names an in-flight buffer bound to that buffer's id.
// `pick` chooses among the in-flight buffers; a negative `pick` leaves the step as it is.
Step Resolve(const Step& step, int pick, const ReferenceModel& model);

}  // namespace zelk::model
