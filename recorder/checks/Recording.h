#pragma once

// The checking build's recording: for each module, a ring of its last host-visible events,
// allocated once when the module is first seen and written without a lock or an allocation.
// The ring goes to the log (tag "zelk-checks") at the first breach of each rule, and at Delete
// when ZELK_CHECKS_DUMP_AT_DELETE is set; zelk-replay reads it back (docs/integration.md,
// "Replaying a host's last calls"). ZELK_CHECKS_RECORDING_EVENTS sets the ring's size (0: no
// recording).
//
// Line format, version 1: every line of a dump holds the marker "zelk-rec:" and then
//   <module> <dump> <line> <body>
// where <dump> numbers the module's dumps from 1 and <line> the dump's lines from 0, so a
// reader sees a line lost or out of place. Bodies:
//   begin version 1 build <name>/<version> reason <why> events <n> first <seq> lost <k>
//         capacity <c> clock <name> [create <source> <in w> <in h> <in format> <out w>
//         <out h> <out format> <output arg> <burst size>]
//   <seq> <time ns> <thread> <where> <kind> <fields...>       (one per event)
//   end <n>
// <where> is "top", "in-output" (inside the client's delivery of an output on that thread) or
// "in-<host call>" (inside a host call the module made on that thread).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder::checks {

inline constexpr char kRecordingMarker[] = "zelk-rec:";
inline constexpr int kRecordingVersion = 1;
inline constexpr size_t kDefaultRecordingEvents = 512;

// What happened; each names its fields in the dump line.
enum class EventKind : uint8_t {
  kCreate,          // source stream, output arg, burst size
  kDelete,          //
  kProcess,         // buffer id, ts, stream, fence
  kResult,          // ts, has timestamp (0 none, 1 yes, 2 not int64), entries
  kStart,           //
  kFetch,           //
  kGiveBack,        // buffer id, ts, stream, fence
  kOutput,          // buffer id, ts, stream, fence
  kOutputEnd,       //
  kReturnBuff,      // buffer id, ts, stream, fence
  kSetCallbacks,    //
  kClearCallbacks,  //
  kHostCall,        // call, status, value (a created stream's id), elapsed ns
};
inline constexpr int kEventKinds = 13;
const char* EventName(EventKind kind);

// The host calls the module makes, by the names the checks use.
enum class HostCallKind : uint8_t {
  kNone,
  kCreateInputReprocStream,
  kCreateOutputReprocStream,
  kSubmitReprocRequest,
  kReturnHostBuffer,
  kDeleteReprocStream,
};
inline constexpr int kHostCallKinds = 6;
const char* HostCallName(HostCallKind call);
HostCallKind HostCallOf(const char* name);

// Each module's outputs in progress, in the upper bits of one word, and the number of its
// recorded events made outside its buffer lock, in the lower: an output's start adds one to the
// former and takes two events (its own and its end's) with a single read-modify-write, which
// also tells it whether another output is in progress; its end takes one off the former and
// reads its place among the events with another. The checks' state keeps the word, counting
// with the recording off too; the recording's ring refers to it.
inline constexpr int kInProgressShift = 48;
inline constexpr uint64_t kOneInProgress = uint64_t{1} << kInProgressShift;
inline constexpr uint64_t kEventCountBits = kOneInProgress - 1;
inline constexpr uint64_t kOutputStarts = kOneInProgress + 2;
constexpr uint64_t OutputsInProgressOf(uint64_t word) { return word >> kInProgressShift; }
// The word of `module`, made with its checks state if it has none yet (HostChecks.cpp).
std::atomic<uint64_t>& OutputsAndEventsOf(const void* module);

// The fields of one event, as the ring holds them and the dump prints them.
struct EventFields {
  int64_t timestamp = 0;  // a buffer's or a result's ts; a host call's elapsed ns
  int32_t a = 0;          // buffer id; source stream; host call
  int32_t b = 0;          // stream; output arg; has timestamp; status
  int32_t c = 0;          // fence; burst size; entries; value
};

void RecordEvent(const void* module, EventKind kind, const EventFields& fields);
// Create's two stream records, kept beside the ring for a dump's header.
void RecordCreateParams(const void* module, const int32_t (&params)[9]);
// This thread enters and leaves a host call of `module`, and an output's delivery: the events
// in between are marked as made from inside it.
void RecordHostCallBegins(const char* call);
void RecordHostCallEnds(const void* module, int32_t status, int32_t value);
// How long this thread's last host call took, where the checks time it (the calls under the
// buffer lock).
void RecordHostCallElapsed(int64_t elapsed_ns);
// `word`: the module's word of outputs and events as the output's start or end found it.
void RecordOutputBegins(const void* module, const zelk::StreamBuffer& output, uint64_t word);
void RecordOutputEnds(const void* module, uint64_t word);
// SetCallbacks or ClearCallbacks. A client registered before Create is part of what a replay
// needs, so the ring is made here if the module has none yet.
void RecordClientChange(const void* module, const char* call);

// `call` (an entry point's name, as BeforeLock has it) would wait for ever on a lock its own
// thread holds: the adds, fetches and give-backs are recorded once they hold the buffer lock,
// which this one never will, so it is recorded here, without its arguments.
void RecordCallThatWouldWait(const void* module, const char* call);

// Logs the ring of `module` as a dump, for `reason` ("breach:<rule>" or "delete").
void DumpRecording(const void* module, const char* reason);
// At Delete: dumps when ZELK_CHECKS_DUMP_AT_DELETE is set to something other than 0.
void DumpRecordingAtDelete(const void* module);
// The module is gone: its ring goes.
void ForgetRecording(const void* module);

}  // namespace zelk::recorder::checks
