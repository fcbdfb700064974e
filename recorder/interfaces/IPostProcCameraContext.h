#pragma once

#include <cstdint>

#include "recorder/interfaces/ReprocRequest.h"
#include "recorder/interfaces/ReprocStreamParams.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The host's camera context. The module holds it by plain pointer and never owns it; it must
// outlive the module.
//
// The module may hold one of its non-recursive locks across any of these calls, so an
// implementation must not call back into the module on the calling thread from inside them.
// Records passed by pointer live only for the call: copy what you keep, callbacks included.
class IPostProcCameraContext {
 public:
  // Takes a buffer back onto `stream_id`. 0 on success.
  virtual int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) = 0;
  // 0 means the stream exists and its id was stored through `stream_id`.
  virtual int32_t CreateOutputReprocStream(const OutputReprocStreamParam* param,
                                           uint32_t output_arg, int32_t* stream_id) = 0;
  // 0 means the stream exists and its id was stored through `stream_id`.
  virtual int32_t CreateInputReprocStream(const InputReprocStreamParam* param,
                                          int32_t* stream_id) = 0;
  // Negative means refused. `flags` is always 0. `out_value` points to 8 bytes, 8-aligned,
  // that the host may write and the module never reads. After an accepted request the camera
  // fetches the input, gives it back and delivers the output through the stream callbacks.
  virtual int32_t SubmitReprocRequest(const ReprocRequest* request, int32_t flags,
                                      int64_t* out_value) = 0;
  // 0 means deleted. `flags` is always 0.
  virtual int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) = 0;

  virtual ~IPostProcCameraContext() = default;
};

}  // namespace zelk::recorder
