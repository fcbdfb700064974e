#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <camera/CameraMetadata.h>
#include <utils/List.h>
#include <utils/Mutex.h>
#include <utils/Vector.h>

#include "recorder/interfaces/Callbacks.h"
#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/ICameraModule.h"
#include "recorder/interfaces/IPostProcCameraContext.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The reprocessing module. It pairs each captured frame's buffer (Process) with its capture
// result (AddResult) by sensor timestamp, and once a burst's worth of frames is paired it
// drives them through the camera's reprocess streams one request at a time, forwarding every
// output to the registered client.
//
// It starts no thread: each operation runs on its caller's thread, a host thread or one of the
// camera's callback threads. Locks: config_lock_ is always taken before buffer_lock_. The module
// holds config_lock_ across stream creation and deletion and buffer_lock_ across request
// submission and input-buffer return, so the host must not call back into the module from
// inside those calls on the same thread. No lock is held while the client's DeliverBuffers runs
// or while ReturnBuff calls the host.
//
// Buffers: the input of every accepted request goes back to the host once, when the camera
// gives it back or at Delete; a refused request's input and a buffer replaced by another one
// with the same timestamp go back at once. An output goes to the client, or back to its stream
// when no client is registered. Frames not yet submitted when a burst ends are dropped without
// a host call: the host reclaims those buffers itself.
class ZELK_EXPORT CameraHal : public Callbacks, public ICameraModule {
 public:
  // One frame of a burst.
  struct BurstData {
    // The frame's buffer as the host handed it over; all zero while only the result is here.
    zelk::StreamBuffer buffer;
    // The frame's capture result; empty while only the buffer is here.
    android::CameraMetadata metadata;
    // Sensor timestamp, the key on which the two halves are paired.
    int64_t timestamp;
  };

  // `context` is not owned and must outlive the module. Calls nothing on the host.
  explicit CameraHal(IPostProcCameraContext* context);
  // Calls nothing on the host: call Delete first. Buffers still held are dropped as records.
  ~CameraHal() override;

  int32_t Create(const int32_t source_stream_id, const ReprocParam& input_param,
                 const ReprocParam& output_param, const uint32_t output_arg,
                 const uint32_t burst_size, const void* static_meta, const void* unused) override
      EXCLUDES(config_lock_, buffer_lock_);
  status_t Delete() override EXCLUDES(config_lock_, buffer_lock_);
  status_t ReturnBuff(zelk::StreamBuffer buffer) override;
  int32_t Process(zelk::StreamBuffer& buffer, zelk::StreamBuffer& unused) override;
  void AddResult(const void* result) override EXCLUDES(buffer_lock_);
  status_t Start() override EXCLUDES(buffer_lock_);
  status_t Stop() override;
  status_t GetCapabilities(ReprocCaps* caps) override;
  // Every output reaches the module through this virtual call, so an override sees them all.
  // Hands the two records to the registered client; with no client, `output` goes back to the
  // host under its own stream id, since nobody would give it back.
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  // Registration as Callbacks does it; the checking build also sees each change.
  void SetCallbacks(const android::sp<IReprocessCallbacks>& callbacks) override;
  void ClearCallbacks() override;

  // 0 if the camera's formats map (in `static_meta`) offers the input format to the output
  // format, -EINVAL otherwise. Reads no module state.
  status_t ValidateInput(const android::CameraMetadata& static_meta, const ReprocParam& input_param,
                         const ReprocParam& output_param);

 private:
  // The helpers marked ZELK_LOCAL are the module's own and stay out of the library's exported
  // symbols; AddBuff, the stream callbacks and ReturnAllInputBuffers are members of the
  // module's published interface and stay exported.

  // Creates the input and then the output reprocess stream; the output stream's id or the
  // host's failure status.
  ZELK_LOCAL int32_t CreateStreams(const ReprocParam& input_param, const ReprocParam& output_param,
                                   uint32_t output_arg, uint32_t burst_size) REQUIRES(config_lock_)
      EXCLUDES(buffer_lock_);
  // The stream-parameter records for the host: zero but for the words copied from `param`
  // and the callbacks, which capture this module and nothing else.
  ZELK_LOCAL InputReprocStreamParam MakeInputStreamParam(const ReprocParam& param);
  ZELK_LOCAL OutputReprocStreamParam MakeOutputStreamParam(const ReprocParam& param,
                                                           uint32_t burst_size);
  // True when ready_bursts_ holds a burst's worth of entries.
  ZELK_LOCAL bool ReadyBurstWaiting() EXCLUDES(buffer_lock_);
  // After a stream deletion failed: forgets the first `deleted` stream ids, which are gone,
  // and puts the flags back. True when the module is configured again and a burst's worth of
  // frames became ready while the Delete ran.
  ZELK_LOCAL bool RestoreAfterFailedDelete(size_t deleted, bool was_started, bool was_configured)
      REQUIRES(config_lock_) EXCLUDES(buffer_lock_);
  // Appends a created stream's id.
  ZELK_LOCAL void AddStreamId(int32_t id) REQUIRES(config_lock_) EXCLUDES(buffer_lock_);
  // Deletes the streams `ids` in order up to the first that fails, which it logs; returns how
  // many were deleted.
  ZELK_LOCAL size_t DeleteStreams(const android::Vector<int32_t>& ids) REQUIRES(config_lock_)
      EXCLUDES(buffer_lock_);
  // Forgets every stream id, and what stands for the empty buffer in the input lists, once the
  // streams are deleted.
  ZELK_LOCAL void ForgetStreams() REQUIRES(config_lock_) EXCLUDES(buffer_lock_);

  // Adds the buffer half of a frame.
  void AddBuff(zelk::StreamBuffer buffer) EXCLUDES(buffer_lock_);
  // Puts `buffer` in place of the buffer of `entry`, a pending entry that has no result yet.
  // A different buffer (another stream or identity) that it replaces goes back to the host.
  ZELK_LOCAL void ReplacePendingBuffer(BurstData& entry, const zelk::StreamBuffer& buffer)
      REQUIRES(buffer_lock_);
  // True once `ready_bursts_` holds a burst's worth of entries. Walks at most burst_size_
  // entries: android::List::size() would walk them all.
  ZELK_LOCAL bool BurstReady() REQUIRES(buffer_lock_);
  // Starts the next request when `burst_ready` (found under buffer_lock_) says a burst is here.
  ZELK_LOCAL void RunBurstCheck(bool burst_ready, const char* caller_signature);
  // The pending entry with `timestamp` if there is one, otherwise the entry before which one
  // with `timestamp` goes to keep pending_bursts_ in timestamp order (the end of the list when
  // `timestamp` is above every pending one).
  ZELK_LOCAL android::List<BurstData>::iterator LocatePending(int64_t timestamp)
      REQUIRES(buffer_lock_);
  // Whether `entry`, found by LocatePending, is the pending entry with `timestamp`.
  ZELK_LOCAL bool HoldsTimestamp(const android::List<BurstData>::iterator& entry, int64_t timestamp)
      REQUIRES(buffer_lock_);
  // Inserts an entry with `buffer`, `timestamp` and no result before `position` in `list`,
  // built in its node, and returns it.
  ZELK_LOCAL static BurstData& InsertEntry(android::List<BurstData>& list,
                                           const android::List<BurstData>::iterator& position,
                                           const zelk::StreamBuffer& buffer, int64_t timestamp);
  // Moves the pending `entry` to the tail of ready_bursts_ with `buffer` as its buffer. The
  // result is swapped across, not copied.
  ZELK_LOCAL void MoveToReady(const android::List<BurstData>::iterator& entry,
                              const zelk::StreamBuffer& buffer) REQUIRES(buffer_lock_);

  // The three stream callbacks handed to the camera at Create.
  void GetInputBuffer(zelk::StreamBuffer& buffer) EXCLUDES(buffer_lock_);
  void ReturnInputBuffer(zelk::StreamBuffer& buffer) EXCLUDES(buffer_lock_);
  void ReprocessCallback(int32_t unused, zelk::StreamBuffer buffer) EXCLUDES(buffer_lock_);
  // Hands the camera the empty buffer for a fetch that has no input of its own, and records it
  // in flight.
  ZELK_LOCAL void HandOutEmptyBuffer(zelk::StreamBuffer& buffer) REQUIRES(buffer_lock_);
  // Drops the frames that were paired or half-paired for the burst that just ended. The inputs
  // of submitted requests stay: the camera still fetches and gives them back.
  ZELK_LOCAL void EndBurst() EXCLUDES(buffer_lock_);
  // Returns every input still held (in flight, then queued) to the host and drops the frames
  // not yet submitted. Run by Delete before it deletes the streams: in-flight inputs go back
  // even if the camera still holds them. The handed-out empty buffers stay in flight (until the
  // streams are deleted), and each returned queued input leaves a placeholder in its place, so
  // that its request, should the camera still fetch for it, gets the empty buffer.
  void ReturnAllInputBuffers() EXCLUDES(buffer_lock_);
  // Drops the placeholders and the records of handed-out empty buffers: once the streams are
  // deleted, the camera fetches and gives back nothing more of their requests.
  ZELK_LOCAL void ForgetEmptyBuffers() REQUIRES(buffer_lock_);
  // Returns an input buffer to the host under `stream_id` (the source stream, unless said
  // otherwise); a failure is logged with `caller_signature`.
  ZELK_LOCAL void ReturnInput(const zelk::StreamBuffer& input, const char* caller_signature)
      REQUIRES(buffer_lock_);
  ZELK_LOCAL void ReturnInput(int32_t stream_id, const zelk::StreamBuffer& input,
                              const char* caller_signature) REQUIRES(buffer_lock_);

  // The data members below are the host's to allocate: it builds the object from its own copy
  // of this header, so none may be added, removed or reordered (tests/layout checks the size
  // for the device's ABI).

  // The host's camera context; not owned, never released.
  IPostProcCameraContext* const context_;
  // Inputs of submitted requests that the camera has not fetched yet, oldest first. A request
  // whose input Delete returned holds a placeholder here, marked the way a handed-out empty
  // buffer is, until the camera fetches for it or the streams are deleted.
  android::List<zelk::StreamBuffer> input_queue_ GUARDED_BY(buffer_lock_);
  // Inputs the camera has fetched and not given back, in fetch order. These copies are the
  // ones that go back to the host. Fetches answered with the empty buffer have an entry too,
  // marked as such (HandOutEmptyBuffer), which goes when the camera gives that buffer back or
  // the streams are deleted.
  android::List<zelk::StreamBuffer> inflight_inputs_ GUARDED_BY(buffer_lock_);
  // Host stream the input frames come from; inputs go back under this id. Written by Create
  // with both locks held.
  int32_t source_stream_id_ GUARDED_BY(buffer_lock_);
  // Result of the frame submitted last; kept until the next submission.
  android::CameraMetadata request_metadata_ GUARDED_BY(buffer_lock_);
  // Ids of the reprocess streams Create made, in creation order. Create and Delete change it
  // while they hold config_lock_ too.
  android::Vector<int32_t> stream_ids_ GUARDED_BY(buffer_lock_);
  // Serialises Create and Delete, and is held across stream creation and deletion. It guards
  // the configuration: which streams exist (stream_ids_, configured_) changes only with it
  // held, as the REQUIRES(config_lock_) of the functions that change them state. Those members
  // cannot be GUARDED_BY(config_lock_) too: Start reads them under buffer_lock_ alone, or
  // under no lock, and a second GUARDED_BY would demand both locks for every read.
  android::Mutex config_lock_ ACQUIRED_BEFORE(buffer_lock_);
  // A burst is being reprocessed. Written by Start, ReprocessCallback and Delete.
  std::atomic<bool> started_;
  // The reprocess streams exist. Written by Create and Delete, read by Create and Start.
  std::atomic<bool> configured_;
  // Frames per burst, from Create. Read by the adds and by ReprocessCallback without a lock.
  std::atomic<uint32_t> burst_size_;
  // Frames of which one half has arrived, in ascending timestamp order; no two share a
  // timestamp.
  android::List<BurstData> pending_bursts_ GUARDED_BY(buffer_lock_);
  // Frames of which both halves have arrived, oldest first; Start consumes the head.
  android::List<BurstData> ready_bursts_ GUARDED_BY(buffer_lock_);
  // Guards the four buffer lists and what goes with them; held across request submission and
  // input-buffer return.
  android::Mutex buffer_lock_;
  // Outputs delivered in the current burst. Touched by ReprocessCallback without a lock (the
  // host delivers one output at a time) and reset by Create.
  std::atomic<uint32_t> reprocessed_count_;
};

}  // namespace zelk::recorder
