#include "recorder/interfaces/Callbacks.h"

#include <utils/Errors.h>

#include "recorder/checks/Hooks.h"

namespace zelk::recorder {

void Callbacks::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  if (callbacks_ != nullptr) callbacks_->DeliverBuffers(input, output);
}

status_t Callbacks::NotifyValue(int32_t value) {
  if (callbacks_ == nullptr) return android::BAD_VALUE;
  return callbacks_->NotifyValue(value);
}

// The module is its own first base, so `this` is the module's address, the checks' key.
void Callbacks::SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) {
  checks::ClientChanges(this, "SetCallbacks");
  callbacks_ = callbacks;
}

void Callbacks::ClearCallbacks() {
  checks::ClientChanges(this, "ClearCallbacks");
  callbacks_.clear();
}

Callbacks::~Callbacks() = default;

}  // namespace zelk::recorder
