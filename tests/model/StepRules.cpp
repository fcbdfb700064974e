/*
 * Checks whether a step is possible in the model's state, and ties a give-back or a Process to a
 * buffer the model holds; Resolve works on a copy and leaves step and model unchanged.
 */
#include "tests/model/StepRules.h"

namespace zelk::model {

namespace {

template <typename T>
const T& Choose(const std::vector<T>& from, int pick) {
  // `from` must not be empty. The remainder brings a non-negative pick into range: with 3 entries,
  // pick 5 takes index 2.
  return from[static_cast<size_t>(pick) % from.size()];
}

}  // namespace

bool StepFits(const Step& step, const ReferenceModel& model) {
  if (std::holds_alternative<FetchInputOp>(step.op) ||
      std::holds_alternative<GiveBackInputOp>(step.op)) {
    return model.HostHasInputCallbacks();
  }
  if (std::holds_alternative<DeliverOutputOp>(step.op)) return model.HostHasOutputCallback();
  return true;
}

Step Resolve(const Step& step, int pick, const ReferenceModel& model) {
  if (pick < 0) return step;
  Step resolved = step;
  if (auto* give_back = std::get_if<GiveBackInputOp>(&resolved.op)) {
    // Checked first, because Choose divides by the list's size.
    if (model.InFlight().empty()) return step;
    const zelk::StreamBuffer& fetched = Choose(model.InFlight(), pick).buffer;
    give_back->buffer.buffer_id = fetched.buffer_id;
    give_back->fetched = fetched;
  } else if (auto* process = std::get_if<ProcessOp>(&resolved.op)) {
    if (model.RecentHandovers().empty()) return step;
    process->buffer = Choose(model.RecentHandovers(), pick);
  }
  return resolved;
}

}  // namespace zelk::model
