#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

using android::status_t;

// What a client of the module implements to receive the reprocessed frames, and what the
// module itself implements (through Callbacks) to keep one client and forward to it.
// Reference counted through a virtual RefBase, so an object that is also a module has one
// count.
//
// A client registers with the module's SetCallbacks and leaves with its ClearCallbacks. The
// module holds the client through a strong reference. If the client holds the module too,
// break the cycle with ClearCallbacks before the host lets the module go.
//
// Threads. The module keeps the client without a lock, and it calls the client without taking
// a reference of its own for the call. So registration (SetCallbacks, ClearCallbacks) must not
// run beside a delivery (DeliverBuffers), beside NotifyValue, or beside another registration.
// The caller keeps them apart. For example, register before Create and leave after Delete, or
// pause the camera's output delivery around a change of client.
class ZELK_EXPORT IReprocessCallbacks : public virtual android::RefBase {
 public:
  // One reprocessed frame. `input` is the module's empty buffer: every byte zero, and `fence` -1.
  // `output` is the buffer the camera delivered. From now on it belongs to the client, which
  // gives it back later with the module's ReturnBuff. Each output must be given back exactly
  // once.
  // Called on the camera's delivery thread, once per output, with no module lock held. Keep it
  // short: queue the output and do the work (encoding, writing, ReturnBuff) on a thread of
  // your own. ReturnBuff from inside is allowed, since it takes no lock; changing the module's
  // client is not. Without a client the module returns the output to the host itself.
  virtual void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) = 0;

  // Passes a 32-bit value from outside the module to the client. The module never sends one
  // itself: it forwards `value` unchanged and returns the client's status unchanged, or
  // -EINVAL (-22) when no client is registered. What the value means is agreed between the
  // sender and the client.
  virtual status_t NotifyValue(int32_t value) = 0;

  // On the module: registers `callbacks` as its client. It takes the new client's reference
  // before it drops the old client's, so registering the current client again keeps it. An
  // empty sp leaves no client registered.
  // On a client: the module never calls it. A client that forwards to a client of its own
  // stores it here; a leaf client does nothing. Never register the module as its own client,
  // or every forwarded call would recurse without end.
  virtual void SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) = 0;

  // On the module: drops the registered client's reference, if there is one. On a client: the
  // module never calls it; a leaf client does nothing.
  virtual void ClearCallbacks() = 0;

  ~IReprocessCallbacks() override {}
};

}  // namespace zelk::recorder
