#include "tests/model/StepRules.h"

namespace zelk::model {

bool StepFits(const Step& step, const ReferenceModel& model) {
  if (std::holds_alternative<FetchInputOp>(step.op) ||
      std::holds_alternative<GiveBackInputOp>(step.op)) {
    return model.HostHasInputCallbacks();
  }
  if (std::holds_alternative<DeliverOutputOp>(step.op)) return model.HostHasOutputCallback();
  return true;
}

Step Resolve(const Step& step, int pick, const ReferenceModel& model) {
  const auto* give_back = std::get_if<GiveBackInputOp>(&step.op);
  if (give_back == nullptr || pick < 0 || model.InFlight().empty()) return step;
  Step resolved = step;
  std::get<GiveBackInputOp>(resolved.op).buffer.buffer_id =
      model.InFlight()[static_cast<size_t>(pick) % model.InFlight().size()].buffer.buffer_id;
  return resolved;
}

}  // namespace zelk::model
