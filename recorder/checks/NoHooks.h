#pragma once

// The hooks of every build but the checking one: they do nothing and cost nothing.

#include <atomic>
#include <cstdint>

#include "recorder/checks/HookKinds.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder::checks {

inline void BeforeLock(const void* /*module*/, LockSet /*locks*/, const char* /*call*/) {}
inline void BeforeLock(const void* /*module*/, LockSet /*locks*/, const char* /*call*/,
                       const std::atomic<bool>& /*only_if*/) {}
inline void HostCallBegins(const void* /*module*/, LockSet /*held*/, const char* /*call*/) {}
inline void HostCallBegins(const void* /*module*/, LockSet /*held*/, const char* /*call*/,
                           const zelk::StreamBuffer& /*input*/) {}
inline void HostCallEnds(const void* /*module*/, int32_t /*status*/, int32_t /*value*/ = 0) {}
inline void OutputBegins(const void* /*module*/, const zelk::StreamBuffer& /*output*/,
                         const std::atomic<bool>& /*configured*/,
                         const std::atomic<uint32_t>& /*delivered*/,
                         const std::atomic<uint32_t>& /*burst_size*/) {}
inline void OutputEnds(const void* /*module*/) {}
class ClientDelivery {
 public:
  explicit ClientDelivery(const void* /*module*/) {}
};
inline void ClientChanges(const void* /*module*/, const char* /*call*/) {}
inline void Submitting(const void* /*module*/, int64_t /*timestamp*/) {}
inline void FetchFoundNothing(const void* /*module*/) {}
inline void UnknownGiveBack(const void* /*module*/, const zelk::StreamBuffer& /*buffer*/) {}
inline void NullPointer(const void* /*module*/, const char* /*call*/, const char* /*argument*/) {}
inline void ModuleReport(const void* /*module*/) {}
inline void ModuleGone(const void* /*module*/) {}

template <typename Frames, typename Inputs>
void BufferHandedIn(const void* /*module*/, const zelk::StreamBuffer& /*buffer*/,
                    const Frames& /*pending*/, const Frames& /*ready*/, const Inputs& /*queued*/,
                    const Inputs& /*in_flight*/) {}
template <typename Frames, typename Inputs>
void ResultHandedIn(const void* /*module*/, int64_t /*timestamp*/, const Frames& /*pending*/,
                    const Frames& /*ready*/, const Inputs& /*queued*/,
                    const Inputs& /*in_flight*/) {}
template <typename Frames>
void FramesDropped(const void* /*module*/, DropPoint /*point*/, const Frames& /*pending*/,
                   const Frames& /*ready*/) {}
template <typename Inputs>
void DeleteFindsInputsFetched(const void* /*module*/, const Inputs& /*in_flight*/) {}

inline void CreateArrives(const void* /*module*/, int32_t /*source_stream_id*/,
                          const ReprocParam& /*input*/, const ReprocParam& /*output*/,
                          uint32_t /*output_arg*/, uint32_t /*burst_size*/) {}
inline void DeleteArrives(const void* /*module*/) {}
inline void StartArrives(const void* /*module*/) {}
inline void FetchArrives(const void* /*module*/) {}
inline void ProcessArrives(const void* /*module*/, const zelk::StreamBuffer& /*buffer*/) {}
inline void GiveBackArrives(const void* /*module*/, const zelk::StreamBuffer& /*buffer*/) {}
inline void OutputGivenBack(const void* /*module*/, const zelk::StreamBuffer& /*buffer*/) {}
template <typename Metadata, typename Entry>
void AddResultArrives(const void* /*module*/, const Metadata& /*result*/,
                      const Entry& /*timestamp*/) {}

}  // namespace zelk::recorder::checks
