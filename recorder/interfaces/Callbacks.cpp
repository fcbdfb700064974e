/*
 * Each forwarding method reads the stored client twice, once to test it and once to call through
 * it, so a registration change between the two would break the call.
 */
#include "recorder/interfaces/Callbacks.h"

#include <utils/Errors.h>

namespace zelk::recorder {

void Callbacks::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  if (callbacks_ != nullptr) callbacks_->DeliverBuffers(input, output);
}

status_t Callbacks::NotifyValue(int32_t value) {
  if (callbacks_ == nullptr) return android::BAD_VALUE;
  return callbacks_->NotifyValue(value);
}

void Callbacks::SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) {
  callbacks_ = callbacks;
}

// Drops this object's strong reference, which destroys the client here if it was the last.
void Callbacks::ClearCallbacks() { callbacks_.clear(); }

Callbacks::~Callbacks() = default;

}  // namespace zelk::recorder
