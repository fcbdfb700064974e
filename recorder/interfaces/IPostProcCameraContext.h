#pragma once

#include <cstdint>

#include "recorder/interfaces/ReprocRequest.h"
#include "recorder/interfaces/ReprocStreamParams.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The host's camera context, which the host implements and passes to the module's constructor.
// The module holds it by plain pointer and never owns it, so it must outlive the module.
//
// The module calls these operations on the thread of whatever module operation is running,
// and it may hold one of its non-recursive locks across them (each operation says which). So
// an implementation must not call back into the module on the calling thread from inside them:
// serve requests on the camera's own threads. Its own locks are fine as long as it is a leaf
// and holds none of them while it calls into the module. Records passed by pointer live only
// for the call: copy what you keep, callbacks included.
class IPostProcCameraContext {
 public:
  // Takes a buffer back onto `stream_id`; 0 on success. The module calls it for:
  // - an input the camera gave back, and the inputs Delete returns, under the source stream id
  //   given to Create, with the buffer lock held. The record is the module's copy from the
  //   fetch;
  // - the input of a refused request, under the source stream id, with the buffer lock held;
  //   on the thread whose Start was refused, which may be a host thread inside Process,
  //   AddResult or Create;
  // - a buffer replaced by another buffer (another `stream_id` or `buffer_id`) with the same
  //   timestamp, under the buffer's own `stream_id`, with the buffer lock held;
  // - an output delivered while no client is registered, under the output's own `stream_id`;
  // - an output the client gives back through ReturnBuff, under its `stream_id`, with no lock.
  // For the returns the module makes itself, a status other than 0 is logged and the buffer
  // forgotten; ReturnBuff passes it to its caller. Nothing is retried.
  virtual int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) = 0;

  // Creates the output reprocess stream, after the input one. `output_arg` is Create's fourth
  // argument, unchanged. Copy `param`, its `reprocess_cb` included. Return 0 after you have
  // stored the stream's id through `stream_id`; return a negative status on failure, which
  // Create passes on unchanged. Called with the config lock held.
  virtual int32_t CreateOutputReprocStream(const OutputReprocStreamParam* param,
                                           uint32_t output_arg, int32_t* stream_id) = 0;

  // Creates the input reprocess stream, as for the output one, with its two input callbacks.
  // Called first, with the config lock held.
  virtual int32_t CreateInputReprocStream(const InputReprocStreamParam* param,
                                          int32_t* stream_id) = 0;

  // Takes one reprocess request. Copy what you need from `request` during the call. `flags` is
  // always 0. `out_value` points to 8 bytes, 8-aligned, that the host may write and the module
  // never reads.
  // Return 0 or a positive value to accept it. For an accepted request the camera then fetches
  // the input through `get_input_buffer_cb` (fetches in submission order), gives it back
  // through `return_input_buffer_cb`, and delivers one output through `reprocess_cb`, from its
  // own threads. Return a negative status to refuse; the module then returns the request's
  // input buffer to the host itself.
  // Called with the buffer lock held, so never fetch, give back or deliver from inside this
  // call on the same thread, and never block here waiting for room: refuse instead.
  virtual int32_t SubmitReprocRequest(const ReprocRequest* request, int32_t flags,
                                      int64_t* out_value) = 0;

  // Deletes one of the module's reprocess streams; 0 means deleted. `flags` is always 0. Called
  // by Delete, input stream first, with the config lock held. It may wait for a stream callback
  // that is still running on another thread, because the callbacks never take that lock.
  virtual int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) = 0;

  virtual ~IPostProcCameraContext() = default;
};

}  // namespace zelk::recorder
