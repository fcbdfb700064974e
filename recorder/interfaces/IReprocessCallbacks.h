#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

using android::status_t;

// What a client of the module implements to receive the reprocessed frames. Reference
// counted through a virtual RefBase, so an object that is also a module has one count.
class ZELK_EXPORT IReprocessCallbacks : public virtual android::RefBase {
 public:
  // One reprocessed frame: `input` is the empty buffer, `output` the camera's result.
  virtual void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) = 0;
  virtual status_t NotifyValue(int32_t value) = 0;
  virtual void SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) = 0;
  virtual void ClearCallbacks() = 0;
  ~IReprocessCallbacks() override {}
};

}  // namespace zelk::recorder
