#pragma once

#include <cstdint>

#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/IReprocessCallbacks.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The interface through which the host drives a reprocessing module.
//
// The host hands over every captured frame in two halves: its buffer (Process) and its capture
// result (AddResult), in either order and from any threads. The module pairs them by sensor
// timestamp. Once a burst's worth of frames is paired, it submits one reprocess request after
// another through the host's camera context. It serves the camera's fetches and give-backs of
// the input buffers through the stream callbacks that Create hands over, and forwards each
// output to the client registered with SetCallbacks.
//
// Threads. The module starts no thread: each operation runs on its caller's thread.
//
// Locks. The module has two non-recursive locks, always taken in this order:
// - the config lock, held by Create (after its checks) and by the whole of Delete;
// - the buffer lock, held for the module's frame and input lists by Process, AddResult, Start,
//   Delete and the three stream callbacks.
// It holds them across some calls into the host (see IPostProcCameraContext): stream creation
// and deletion under the config lock, request submission and input returns under the buffer
// lock. From inside such a call, never call back into the module on the same thread: that
// thread would wait on the lock for ever. No module lock is held while the client's
// DeliverBuffers runs or while ReturnBuff calls the host.
//
// Lifetime. The module keeps a plain pointer to the camera context, which must outlive it. The
// stream callbacks keep a plain pointer to the module: call Delete, and make sure that no stream
// callback runs any more, before the last strong reference goes. Destruction calls nothing on the
// host, and buffers still held are dropped without a return.
//
// What a host author meets first:
// - The `const void*` of Create (`static_meta`) and of AddResult (`result`) points to an
//   android::CameraMetadata (<camera/CameraMetadata.h>), never to a raw camera_metadata_t
//   block, and is never null. A null one is refused with an error line (and -EINVAL from
//   Create); a raw camera_metadata_t* cannot be told apart from a container and is read as
//   one, with undefined results.
// - Requests, and so outputs, follow the order in which frames became ready (both halves in),
//   not capture order: match each output to its frame by its own bytes, not by its position.
// - At each burst's last output the module looks for a next frame, finds none and logs "Buffer
//   is not ready or no more buffers" once. That line is normal.
// - The module calls Start itself; Stop does nothing. Create begins reprocessing and Delete
//   ends it.
// - At a burst end the module drops, without a return, the frames it holds that are not yet
//   submitted; the host reclaims them (README.md and docs/integration.md give a recipe). The
//   burst has ended when the reprocess_cb of its last output has returned: the module clears
//   those frames inside that call, after the client's DeliverBuffers. Hand the next burst over
//   after that return, never from inside DeliverBuffers: a half handed over before the
//   clearing is dropped, and a result dropped so leaves its buffer unpaired for good.
class ZELK_EXPORT ICameraModule : public virtual IReprocessCallbacks {
 public:
  ~ICameraModule() override {}

  // Configures reprocessing: checks the format pair, then creates the input and then the
  // output reprocess stream through the context.
  // - `source_stream_id`: the host stream the frames come from. Input buffers go back to the
  //   host under this id.
  // - `input_param`, `output_param`: the two streams. Their `format` words are checked; their
  //   `width` and `height` words go unchanged into the stream records.
  // - `output_arg`: passed unchanged as the second argument of CreateOutputReprocStream. The
  //   module has no other use for it; what it means is the host's business.
  // - `burst_size`: frames per burst, also written into the output stream record. A burst
  //   ends after this many outputs. 0 is accepted and means no burst end: every Process, and
  //   every AddResult that carries a timestamp, calls Start, so each frame is submitted as soon
  //   as it is paired and nothing is dropped at a burst end (each add or output that finds no
  //   frame ready logs "Buffer is not ready or no more buffers"). The output count wraps at
  //   2^32, and that output ends a burst as usual.
  // - `static_meta`: the camera's static characteristics, an android::CameraMetadata, not null
  //   (a null one is refused with -EINVAL and the line "Failed: Static metadata is null.", and
  //   nothing else happens; a raw camera_metadata_t* cannot be told apart and is read as a
  //   container).
  //   Its formats map ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP (int32 values) is a flat
  //   list of entries. Each entry is an input format, a count n, then n output formats that the
  //   camera makes from that input, for example {35, 2, 33, 35}. The pair is accepted when any
  //   entry for the input format lists the output format. An entry with a negative count, or
  //   one that runs past the end of the list, ends the walk.
  // - `unused`: not read.
  // Returns the id that CreateOutputReprocStream stored (which may be 0). Returns -EINVAL (-22)
  // when the module is already configured, when a burst is running, or when the formats map
  // lacks the pair; no host call is made then. Returns the host's status unchanged when a
  // stream creation fails. Return a negative status from a failing creation, since a positive
  // one reads as a stream id. After a failed output stream creation the input stream stays with
  // the module: call Delete before you try again.
  // Once both streams exist, Create runs the burst check of Process: a burst's worth of frames
  // paired while the module had no streams (handed over before Create, or during the Delete
  // before it) is submitted at once, on the calling thread with the buffer lock held
  // (SubmitReprocRequest, and ReturnHostBuffer for a refused request, logged with the line
  // "Failed: Wrong state. Reprocess is not started."). Create still returns the output stream's
  // id then.
  // Holds the config lock across both stream creations, so do not call Create or Delete from
  // inside them. Do not run Create beside another Create or Delete, or while outputs are being
  // delivered.
  virtual int32_t Create(const int32_t source_stream_id, const ReprocParam& input_param,
                         const ReprocParam& output_param, const uint32_t output_arg,
                         const uint32_t burst_size, const void* static_meta,
                         const void* unused) = 0;

  // Tears reprocessing down:
  // 1. Clears the configured and started state, so nothing is submitted from here on: a
  //    Process or AddResult on another thread during Delete pairs as usual, and its Start
  //    refuses. A burst it completes waits for the next Create, which submits it, once Delete
  //    has succeeded; if a stream deletion fails, it starts before Delete returns (see below).
  // 2. Returns every input the module still holds through ReturnHostBuffer under the source
  //    stream id: first those the camera has fetched (in fetch order), then those still queued
  //    for an accepted request (in submission order). Should the camera still fetch for one of
  //    those requests (a stream deletion failed), it gets the empty buffer, and later requests
  //    get their own frames.
  // 3. Drops the frames that are not yet submitted, without a host call.
  // 4. Deletes the module's streams in creation order with DeleteReprocStream(id, 0).
  // Returns 0, also on a module that was never configured; the module then forgets the empty
  // buffers it handed out for the deleted streams' requests, since the camera gives back
  // nothing more of them. Returns -EINVAL (-22) when a stream deletion fails. The module then
  // gets its configured and started state back, and it forgets the streams that it did
  // delete, so a second Delete starts at the one that failed. Then it runs the burst check
  // once: a burst that the adds completed meanwhile is submitted, on the Delete thread and with
  // the config lock held, as the add would have submitted it.
  // Holds the config lock throughout, and the buffer lock while it returns inputs. From inside
  // DeleteReprocStream or ReturnHostBuffer, do not call the module on the same thread. Stop the
  // camera's output delivery before Delete, and start it again only after a new Create.
  virtual status_t Delete() = 0;

  // Hands over the buffer half of a captured frame; the module keeps a copy of `buffer`. It is
  // paired with a result by its `timestamp`, matched exactly.
  // - A pending result with that timestamp: the frame becomes ready.
  // - A pending buffer with that timestamp and no result yet: the new buffer replaces it, and the
  //   old one goes back to the host through ReturnHostBuffer under its own `stream_id`. The
  //   same buffer handed over again (the same `stream_id` and `buffer_id`) only replaces the
  //   record: it goes back once, as its request's input. Another stream's buffer with the same
  //   `buffer_id` is another buffer.
  // - Otherwise, or when the frames with that timestamp are already ready or submitted: a new
  //   pending frame.
  // Then, once the ready frames reach the burst size, the module calls Start. `unused` is
  // neither read nor written. Always returns 1.
  // Any thread, also beside AddResult. Not from inside SubmitReprocRequest or ReturnHostBuffer on
  // the same thread: it takes the buffer lock. It releases that lock before it calls Start.
  // It calls the host on the calling thread with the buffer lock held: ReturnHostBuffer for a
  // replaced buffer, and, when it completes a burst, SubmitReprocRequest and, for a refused
  // request, ReturnHostBuffer. So hold no lock of your own across Process that your
  // ReturnHostBuffer or SubmitReprocRequest takes: the thread would wait on itself.
  virtual int32_t Process(zelk::StreamBuffer& buffer, zelk::StreamBuffer& unused) = 0;

  // Gives an output buffer back: calls ReturnHostBuffer(buffer.stream_id, buffer) and returns the
  // host's status unchanged. Takes no lock and changes nothing, so any thread may call it, the
  // client's DeliverBuffers included.
  virtual status_t ReturnBuff(zelk::StreamBuffer buffer) = 0;

  // Hands over the result half of a captured frame. `result` points to an android::CameraMetadata
  // that the module reads during the call and does not keep. Its ANDROID_SENSOR_TIMESTAMP (the
  // first int64 value) pairs it with a buffer. A result without that entry, or with an empty
  // one, is dropped with the line "Sensor timestamp tag missing in result!".
  // - A pending buffer with that timestamp: the result is copied in, and the frame becomes ready.
  // - A pending result with that timestamp and no buffer yet: this result is appended to it, and
  //   the frame stays pending.
  // - Otherwise, or when the frames with that timestamp are already ready or submitted: a new
  //   pending frame. So hand each frame's result over whole, once: a part that arrives after
  //   the frame was paired does not reach that frame's request.
  // Then the same burst check as Process. Threads and locks as for Process: when it completes
  // a burst it calls SubmitReprocRequest and, for a refused request, ReturnHostBuffer on the
  // calling thread with the buffer lock held, so hold no lock of your own across AddResult
  // that those calls take. `result` must point to a valid container: a null one is dropped
  // with the line "Result is null!" and nothing else happens; a raw camera_metadata_t* cannot
  // be told apart and is read as a container.
  virtual void AddResult(const void* result) = 0;

  // Submits the oldest ready frame. The frame's buffer is queued as the next input, and its
  // result goes into a ReprocRequest for SubmitReprocRequest. Also marks a burst as running.
  // The module calls Start itself when a burst's worth of frames is ready and after each
  // output, so a host seldom needs to.
  // Returns 0 when a request was accepted, and also when nothing was ready (logged as "Buffer
  // is not ready or no more buffers"). Returns -EINVAL (-22), without a log line, when the
  // module is not configured. Returns -EINVAL (-22) when the host refuses the request: the
  // frame's buffer then goes back to the host under the source stream id, and the module logs
  // "Failed to submit reprocess request.". The frame is not retried, and nothing in the module
  // resumes the burst: after refusing a burst's first request, with nothing of this module
  // outstanding, call Start once the camera has room again.
  // Holds the buffer lock across SubmitReprocRequest. From inside that call, on the same thread,
  // do not fetch or give back an input, deliver an output, or call Process, AddResult, Start or
  // Delete. A camera that is full refuses the request; it must not block in the call.
  virtual status_t Start() = 0;

  // Returns 0 and does nothing else. A running burst goes on, and no buffer is returned. Delete
  // is the way to end reprocessing.
  virtual status_t Stop() = 0;

  // Fills the words of `caps` that the module owns (see ReprocCaps) and returns 0. The other
  // words keep what the caller put there. `caps` must point to a valid record: a null one is
  // refused with -EINVAL and the line "Failed: Capabilities record is null.". It answers the
  // same at any time and on any thread, before Create too, and takes no lock.
  virtual status_t GetCapabilities(ReprocCaps* caps) = 0;
};

}  // namespace zelk::recorder
