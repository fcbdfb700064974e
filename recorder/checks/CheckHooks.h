#pragma once

// The hooks of the checking build. Each one hands the host checks what the module is doing at
// that point; the checks keep what they need outside the module object, keyed by the module's
// address, and report each breach of the host rules in docs/integration.md on the log (tag
// "zelk-checks"). Nothing here changes what the module does, except for a call that would
// deadlock on a module lock: that one is reported and the process aborts (see BeforeLock).
//
// Thread-safe: hooks run on any thread, under whatever module lock the caller holds. What the
// checks keep of the module's buffers is touched only by hooks that run under its buffer_lock_;
// beyond that they take only leaf locks of their own and call nothing of the module or the
// host. The checks run one thread of their own, started with the first host call: it reports a
// host call that stays stuck under a module lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <system/camera_metadata.h>

#include "recorder/checks/HookKinds.h"
#include "recorder/checks/HostCallWatch.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder::checks {

// Create or Delete, about to take both locks: reported if an output is being delivered.
void ConfigurationChanges(const void* module, const char* call);
// `call` is about to take `locks` on a thread inside a host call: reported if the module made
// it holding one of them.
void CheckReentry(const void* module, LockSet locks, const char* call);
// An entry point of the module is about to take `locks` (kNoLock: it could, but will not this
// time). If this thread is inside a host call that the same module made holding one of them,
// the lock would never come: reported, then the process aborts. Inside a host call made under
// buffer_lock_, a call that takes no lock this time is reported and goes on. A thread inside
// no host call, the usual case, costs a thread-local load.
inline void BeforeLock(const void* module, LockSet locks, const char* call) {
  if (locks == kBothLocks) ConfigurationChanges(module, call);
  if (ThisThreadIsInsideAHostCall()) CheckReentry(module, locks, call);
}
// As above, for an entry point that takes `locks` only if `only_if` holds when it tests it.
inline void BeforeLock(const void* module, LockSet locks, const char* call,
                       const std::atomic<bool>& only_if) {
  BeforeLock(module, only_if.load(std::memory_order_acquire) ? locks : kNoLock, call);
}
// The module calls the host (`call`) holding `held`, and has got the answer back.
void HostCallBegins(const void* module, LockSet held, const char* call);
// As above, for the return of `input` to the host under buffer_lock_.
void HostCallBegins(const void* module, LockSet held, const char* call,
                    const zelk::StreamBuffer& input);
// The host call has returned `status` (and `value`, a stream id it created or deleted).
void HostCallEnds(const void* module, int32_t status, int32_t value = 0);
// An output callback starts and ends. Start takes buffer_lock_ after the delivery if the module
// is `configured`; the burst's last output (the `burst_size`-th after `delivered`) ends the
// burst under buffer_lock_. Read here, so that the other builds read nothing.
void OutputBegins(const void* module, const zelk::StreamBuffer& output,
                  const std::atomic<bool>& configured, const std::atomic<uint32_t>& delivered,
                  const std::atomic<uint32_t>& burst_size);
void OutputEnds(const void* module);
// The module forwards an output to its client: the client's DeliverBuffers runs for the
// object's lifetime.
class ClientDelivery {
 public:
  explicit ClientDelivery(const void* module);
  ~ClientDelivery() { delivering_.store(false, std::memory_order_relaxed); }
  ClientDelivery(const ClientDelivery&) = delete;
  ClientDelivery& operator=(const ClientDelivery&) = delete;

 private:
  // The module's flag in its checks state, which outlives any call of the module.
  std::atomic<bool>& delivering_;
};
// SetCallbacks or ClearCallbacks.
void ClientChanges(const void* module, const char* call);
// Start submits the frame of `timestamp`.
void Submitting(const void* module, int64_t timestamp);
// A fetch found no input queued.
void FetchFoundNothing(const void* module);
// A give-back matched no input in flight.
void UnknownGiveBack(const void* module, const zelk::StreamBuffer& buffer);
// `call` was handed a null `argument`; the module refuses it.
void NullPointer(const void* module, const char* call, const char* argument);
// Delete has dropped what it drops: the counts of this module's breaches so far.
void ModuleReport(const void* module);
// The module is destroyed: its checks state goes.
void ModuleGone(const void* module);

// What the templates below hand to the checks.
void BufferArrives(const void* module, const zelk::StreamBuffer& buffer);
void ResultArrives(const void* module, int64_t timestamp);
void BufferDropped(const void* module, DropPoint point, const zelk::StreamBuffer& buffer,
                   bool paired);
// A result dropped alone (`paired` false: its buffer never came) or with its frame's buffer.
void ResultDropped(const void* module, DropPoint point, int64_t timestamp, bool paired);
void DropsDone(const void* module, DropPoint point);
void InputsHeldAtDelete(const void* module, const zelk::StreamBuffer* first_fetched,
                        size_t fetched);

// The module keeps an entry in flight for each empty buffer it handed out, and a placeholder in
// the queue for each request whose input Delete returned; such an entry holds its own address
// in its first bytes, which no copy of a host buffer in the lists does.
inline bool IsEmptyHandout(const zelk::StreamBuffer& in_flight) {
  uintptr_t mark = 0;
  std::memcpy(&mark, in_flight.host_reserved0, sizeof(mark));
  return mark == reinterpret_cast<uintptr_t>(&in_flight);
}

// A pending frame holds either a buffer (and no result yet) or a result.
template <typename Frame>
bool HoldsBuffer(const Frame& pending) {
  return pending.metadata.isEmpty();
}

// Process hands in `buffer`, before the module pairs it. The checks keep their own account of
// what the module holds, so the lists are not walked.
template <typename Frames, typename Inputs>
void BufferHandedIn(const void* module, const zelk::StreamBuffer& buffer, const Frames& /*pending*/,
                    const Frames& /*ready*/, const Inputs& /*queued*/,
                    const Inputs& /*in_flight*/) {
  BufferArrives(module, buffer);
}

// AddResult hands in a result for `timestamp`, before the module pairs it. A result that finds
// a pending half is fine; one that finds only a paired frame comes too late for that frame's
// request.
template <typename Frames, typename Inputs>
void ResultHandedIn(const void* module, int64_t timestamp, const Frames& /*pending*/,
                    const Frames& /*ready*/, const Inputs& /*queued*/,
                    const Inputs& /*in_flight*/) {
  ResultArrives(module, timestamp);
}

// Names every half among the frames the module lets go of.
template <typename Frames>
__attribute__((noinline)) void DropEachHalf(const void* module, DropPoint point,
                                            const Frames& pending, const Frames& ready) {
  for (const auto& frame : pending) {
    if (HoldsBuffer(frame)) {
      BufferDropped(module, point, frame.buffer, false);
    } else {
      ResultDropped(module, point, frame.timestamp, false);
    }
  }
  for (const auto& frame : ready) {
    BufferDropped(module, point, frame.buffer, true);
    ResultDropped(module, point, frame.timestamp, true);
  }
  DropsDone(module, point);
}

// The module is about to let go of these frames without a return: every half among them. The
// usual burst end drops nothing and has nothing to reset, and costs two compares inline.
template <typename Frames>
void FramesDropped(const void* module, DropPoint point, const Frames& pending,
                   const Frames& ready) {
  if (point == DropPoint::kBurstEnd && pending.empty() && ready.empty()) return;
  DropEachHalf(module, point, pending, ready);
}

// Delete returns the inputs in flight: the camera should have given them back first. (An
// empty buffer it still holds was reported when it was fetched.)
template <typename Inputs>
void DeleteFindsInputsFetched(const void* module, const Inputs& in_flight) {
  size_t fetched = 0;
  const zelk::StreamBuffer* first = nullptr;
  for (const zelk::StreamBuffer& input : in_flight) {
    if (IsEmptyHandout(input)) continue;
    if (first == nullptr) first = &input;
    ++fetched;
  }
  InputsHeldAtDelete(module, first, fetched);
}

// The recording (Recording.h): what the host and the camera hand the module, as they hand it.
void CreateArrives(const void* module, int32_t source_stream_id, const ReprocParam& input,
                   const ReprocParam& output, uint32_t output_arg, uint32_t burst_size);
void DeleteArrives(const void* module);
void StartArrives(const void* module);
void FetchArrives(const void* module);
void ProcessArrives(const void* module, const zelk::StreamBuffer& buffer);
void GiveBackArrives(const void* module, const zelk::StreamBuffer& buffer);
void OutputGivenBack(const void* module, const zelk::StreamBuffer& buffer);
// `state`: 0 no timestamp, 1 one of type int64, 2 one of another type.
void ResultEntriesArrive(const void* module, int64_t timestamp, int32_t state, size_t entries);
template <typename Metadata, typename Entry>
void AddResultArrives(const void* module, const Metadata& result, const Entry& timestamp) {
  const bool int64 = timestamp.count > 0 && timestamp.type == TYPE_INT64;
  const int32_t state = timestamp.count == 0 ? 0 : (int64 ? 1 : 2);
  ResultEntriesArrive(module, int64 ? timestamp.data.i64[0] : 0, state, result.entryCount());
}

}  // namespace zelk::recorder::checks
