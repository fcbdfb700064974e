#pragma once

#include <cstdint>

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/IReprocessCallbacks.h"

namespace zelk::recorder {

// Keeps the registered client and forwards each notification to it.
//
// Takes no lock: registration (SetCallbacks, ClearCallbacks) must not overlap a forwarded
// call or another registration. Forwarded calls run on the caller's thread.
class ZELK_EXPORT Callbacks : public virtual IReprocessCallbacks {
 public:
  // Forwards copies of both records to the client; does nothing without one.
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  // The client's status unchanged, or -EINVAL without a client.
  status_t NotifyValue(int32_t value) override;
  // Takes the new client's reference before it drops the old one; an empty sp unregisters.
  void SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) override;
  void ClearCallbacks() override;
  ~Callbacks() override;

 protected:
  // Whether a client is registered. Unguarded, like the forwarded calls.
  bool HasClient() const { return callbacks_ != nullptr; }

 private:
  // The registered client, or empty. Unguarded: see the class comment.
  android::sp<IReprocessCallbacks> callbacks_;
};

}  // namespace zelk::recorder
