#pragma once

// The hooks of the checking build. Each one hands the host checks what the module is doing at
// that point; the checks keep what they need outside the module object, keyed by the module's
// address, and report each breach of the host rules in docs/integration.md on the log (tag
// "zelk-checks"). Nothing here changes what the module does, except for a call that would
// deadlock on a module lock: that one is reported and the process aborts (see BeforeLock).
//
// Thread-safe: hooks run on any thread, under whatever module lock the caller holds; the
// checks take only a leaf lock of their own and call nothing of the module or the host.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <system/camera_metadata.h>

#include "recorder/checks/HookKinds.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder::checks {

// An entry point of the module is about to take `locks`. If this thread is inside a host call
// that the same module made holding one of them, the lock would never come: reported, then
// the process aborts.
void BeforeLock(const void* module, LockSet locks, const char* call);
// The module calls the host (`call`) holding `held`, and has got the answer back.
void HostCallBegins(const void* module, LockSet held, const char* call);
void HostCallEnds(const void* module, int32_t status, int32_t value = 0);
// An output callback starts and ends.
void OutputBegins(const void* module, const zelk::StreamBuffer& output);
void OutputEnds(const void* module);
// SetCallbacks or ClearCallbacks.
void ClientChanges(const void* module, const char* call);
// Start submits the frame of `timestamp`.
void Submitting(const void* module, int64_t timestamp);
// A fetch found no input queued.
void FetchFoundNothing(const void* module);
// A give-back matched no input in flight.
void UnknownGiveBack(const void* module, const zelk::StreamBuffer& buffer);
// Delete has dropped what it drops: the counts of this module's breaches so far.
void ModuleReport(const void* module);
// The module is destroyed: its checks state goes.
void ModuleGone(const void* module);

// What the list walks below find.
enum class Holder { kPending, kReady, kQueued, kInFlight, kSubmitted };
void IdentityStillHeld(const void* module, const zelk::StreamBuffer& buffer, Holder holder,
                       const zelk::StreamBuffer& held);
void ResultAfterPairing(const void* module, int64_t timestamp, Holder holder);
// A result for no frame the module holds: reported if its frame was submitted lately.
void ResultForNoFrameHeld(const void* module, int64_t timestamp);
void BufferDropped(const void* module, DropPoint point, const zelk::StreamBuffer& buffer);
void InputsFetchedAtDelete(const void* module, const zelk::StreamBuffer& first, size_t count);

// The module keeps an entry in flight for each empty buffer it handed out; the entry holds its
// own address in its first bytes, which no copy of a host buffer in the list does.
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

// Process hands in `buffer`; the module's lists as they are before it pairs it.
template <typename Frames, typename Inputs>
void BufferHandedIn(const void* module, const zelk::StreamBuffer& buffer, const Frames& pending,
                    const Frames& ready, const Inputs& queued, const Inputs& in_flight) {
  for (const auto& frame : pending) {
    if (!HoldsBuffer(frame) || frame.buffer.buffer_id != buffer.buffer_id) continue;
    // The same buffer again, with the timestamp it waits under: a newer record of it, which
    // the module takes in its place.
    if (frame.timestamp == buffer.timestamp) return;
    return IdentityStillHeld(module, buffer, Holder::kPending, frame.buffer);
  }
  for (const auto& frame : ready) {
    if (frame.buffer.buffer_id == buffer.buffer_id) {
      return IdentityStillHeld(module, buffer, Holder::kReady, frame.buffer);
    }
  }
  for (const zelk::StreamBuffer& input : queued) {
    if (input.buffer_id == buffer.buffer_id) {
      return IdentityStillHeld(module, buffer, Holder::kQueued, input);
    }
  }
  for (const zelk::StreamBuffer& input : in_flight) {
    if (input.buffer_id == buffer.buffer_id && !IsEmptyHandout(input)) {
      return IdentityStillHeld(module, buffer, Holder::kInFlight, input);
    }
  }
}

// AddResult hands in a result for `timestamp`; the module's lists as they are before it
// pairs it. A result that finds a pending half is fine; one that finds only a paired frame
// comes too late for that frame's request.
template <typename Frames, typename Inputs>
void ResultHandedIn(const void* module, int64_t timestamp, const Frames& pending,
                    const Frames& ready, const Inputs& queued, const Inputs& in_flight) {
  for (const auto& frame : pending) {
    if (frame.timestamp == timestamp) return;
  }
  for (const auto& frame : ready) {
    if (frame.timestamp == timestamp) return ResultAfterPairing(module, timestamp, Holder::kReady);
  }
  for (const zelk::StreamBuffer& input : queued) {
    if (input.timestamp == timestamp) {
      return ResultAfterPairing(module, timestamp, Holder::kQueued);
    }
  }
  for (const zelk::StreamBuffer& input : in_flight) {
    if (input.timestamp == timestamp && !IsEmptyHandout(input)) {
      return ResultAfterPairing(module, timestamp, Holder::kInFlight);
    }
  }
  ResultForNoFrameHeld(module, timestamp);
}

// The module is about to let go of these frames without a return: every buffer among them.
template <typename Frames>
void FramesDropped(const void* module, DropPoint point, const Frames& pending,
                   const Frames& ready) {
  for (const auto& frame : pending) {
    if (HoldsBuffer(frame)) BufferDropped(module, point, frame.buffer);
  }
  for (const auto& frame : ready) BufferDropped(module, point, frame.buffer);
}

// Delete returns the inputs in flight: the camera should have given them back first. (An
// empty buffer it still holds was reported when it was fetched.)
template <typename Inputs>
void DeleteFindsInputsFetched(const void* module, const Inputs& in_flight) {
  size_t count = 0;
  const zelk::StreamBuffer* first = nullptr;
  for (const zelk::StreamBuffer& input : in_flight) {
    if (IsEmptyHandout(input)) continue;
    if (first == nullptr) first = &input;
    ++count;
  }
  if (count > 0) InputsFetchedAtDelete(module, *first, count);
}

// The recording (Recording.h): what the host and the camera hand the module, as they hand it.
void CreateArrives(const void* module, int32_t source_stream_id, const ReprocParam& input,
                   const ReprocParam& output, uint32_t output_arg, uint32_t burst_size);
void DeleteArrives(const void* module);
void StartArrives(const void* module);
void FetchArrives(const void* module);
void BufferArrives(const void* module, const zelk::StreamBuffer& buffer);
void GiveBackArrives(const void* module, const zelk::StreamBuffer& buffer);
void OutputGivenBack(const void* module, const zelk::StreamBuffer& buffer);
// `state`: 0 no timestamp, 1 one of type int64, 2 one of another type.
void ResultEntriesArrive(const void* module, int64_t timestamp, int32_t state, size_t entries);
template <typename Metadata, typename Entry>
void ResultArrives(const void* module, const Metadata& result, const Entry& timestamp) {
  const bool int64 = timestamp.count > 0 && timestamp.type == TYPE_INT64;
  const int32_t state = timestamp.count == 0 ? 0 : (int64 ? 1 : 2);
  ResultEntriesArrive(module, int64 ? timestamp.data.i64[0] : 0, state, result.entryCount());
}

}  // namespace zelk::recorder::checks
