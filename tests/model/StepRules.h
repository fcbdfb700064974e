#pragma once

#include "tests/model/ModelTypes.h"
#include "tests/model/ReferenceModel.h"

namespace zelk::model {

// Whether `step` can be taken in the state `model` describes: a camera step needs the
// callbacks the host was handed.
bool StepFits(const Step& step, const ReferenceModel& model);

// `step` bound to what `model` holds: a give-back to an in-flight buffer (its identity and the
// record the camera fetched), a Process to a buffer the host handed over lately, which it
// hands over again. `pick` chooses among them; a negative `pick`, or nothing to choose from,
// leaves the step as it is.
Step Resolve(const Step& step, int pick, const ReferenceModel& model);

}  // namespace zelk::model
