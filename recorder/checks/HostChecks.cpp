// The host checks of the checking build: per-module state kept beside the module, the rules
// of docs/integration.md, and the log lines that report each breach.

#include <sys/prctl.h>

#include <android/log.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "recorder/checks/CheckHooks.h"
#include "recorder/checks/HeldIndex.h"
#include "recorder/checks/HostCallWatch.h"
#include "recorder/checks/Recording.h"
#include "recorder/checks/Rules.h"

namespace zelk::recorder::checks {

namespace {

// A submission or an input return that the module makes under buffer_lock_ and that takes
// longer than this is a camera that blocks: every camera thread waits on that lock meanwhile.
constexpr int64_t kBlockingBoundMs = 250;

// What the checks keep for one module. The members marked so are touched only by hooks that
// run under the module's buffer_lock_; the rest are atomics.
struct ModuleState {
  // The module this state is of; null while the state waits to be reused.
  std::atomic<const void*> module{nullptr};
  HeldIndex held;  // buffer_lock_
  std::array<std::atomic<uint64_t>, kRuleCount> breaches{};
  std::array<std::atomic<uint64_t>, 2> drops{};
  // The outputs in progress and the recording's count of the events outside buffer_lock_
  // (Recording.h). The output being delivered, and by whom.
  std::atomic<uint64_t> outputs_and_events{0};
  std::atomic<long> delivering_thread{0};
  std::atomic<int32_t> delivering_id{0};
  std::atomic<int32_t> delivering_stream{0};
  std::atomic<int64_t> delivering_ts{0};
  std::atomic<bool> delivering_last{false};
  std::atomic<bool> client_delivery{false};
  // Delete is returning the module's inputs: it holds buffer_lock_ and the module is not
  // configured.
  std::atomic<bool> returning_at_delete{false};

  void Reset() {
    held.Clear();
    for (auto& count : breaches) count.store(0);
    for (auto& count : drops) count.store(0);
    // A later module's ring numbers its events from 0 again.
    outputs_and_events.store(0);
    delivering_last.store(false);
    client_delivery.store(false);
    returning_at_delete.store(false);
  }
};

// The states by module address: a map under a mutex, and in front of it a cache that each
// hook reads without a lock. A state is never freed, only reused for a later module, so a
// cached pointer always points at a state; the state's own `module` says whose it is.
struct States {
  std::mutex mutex;
  std::unordered_map<const void*, ModuleState*> by_module;  // guarded by mutex
  std::vector<ModuleState*> unused;                         // guarded by mutex
};

States& TheStates() {
  // Never destroyed, so a hook on a thread that outlives static destruction still finds it.
  static auto* states = new States();
  return *states;
}

constexpr size_t kCacheSlots = 256;
std::array<std::atomic<ModuleState*>, kCacheSlots> g_cache{};

std::atomic<ModuleState*>& CacheSlotOf(const void* module) {
  constexpr uint64_t kGolden = 0x9E3779B97F4A7C15u;
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(module)) * kGolden;
  return g_cache[static_cast<size_t>(mixed >> 56)];
}

// The state this thread found last: most threads serve one module, so a hook usually finds
// its state with one thread-local load and one compare, before the shared cache's hash.
#if defined(__GLIBC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ModuleState* t_last_state = nullptr;

inline bool IsStateOf(const ModuleState* state, const void* module) {
  return state != nullptr && state->module.load(std::memory_order_acquire) == module;
}

inline ModuleState* Cached(const void* module) {
  if (ModuleState* last = t_last_state; IsStateOf(last, module)) return last;
  ModuleState* state = CacheSlotOf(module).load(std::memory_order_acquire);
  if (!IsStateOf(state, module)) return nullptr;
  t_last_state = state;
  return state;
}

ModuleState& MakeState(const void* module) __attribute__((noinline));

// The state of `module`, made on first use. It lives until ModuleGone, which no other call of
// the module may overlap.
inline ModuleState& StateOf(const void* module) {
  if (ModuleState* cached = Cached(module); cached != nullptr) return *cached;
  return MakeState(module);
}

ModuleState& MakeState(const void* module) {
  States& states = TheStates();
  std::lock_guard<std::mutex> lock(states.mutex);  // by_module, unused
  ModuleState*& state = states.by_module[module];
  if (state == nullptr) {
    if (states.unused.empty()) {
      state = new ModuleState();
    } else {
      state = states.unused.back();
      states.unused.pop_back();
    }
    state->module.store(module, std::memory_order_release);
  }
  CacheSlotOf(module).store(state, std::memory_order_release);
  t_last_state = state;
  return *state;
}

// The state of `module` if it has one.
ModuleState* FindState(const void* module) {
  if (ModuleState* cached = Cached(module); cached != nullptr) return cached;
  States& states = TheStates();
  std::lock_guard<std::mutex> lock(states.mutex);  // by_module
  const auto found = states.by_module.find(module);
  return found == states.by_module.end() ? nullptr : found->second;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

long ThisThreadId() { return ThisThreadCalls().thread_id; }

// "thread 4711 \"camera-output\"" of this thread, into `text`.
void DescribeThisThread(char* text, size_t size) {
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  std::snprintf(text, size, "thread %ld \"%s\"", ThisThreadId(), name);
}

std::string Describe(int32_t id, int64_t timestamp, int32_t stream) {
  return Format("buffer id %" PRId32 " ts %" PRId64 " stream %" PRId32, id, timestamp, stream);
}
std::string Describe(const zelk::StreamBuffer& buffer) {
  return Describe(buffer.buffer_id, buffer.timestamp, buffer.stream_id);
}
std::string Describe(const Record& record) {
  return Describe(record.buffer_id, record.timestamp, record.stream_id);
}

const char* LockName(LockSet locks) {
  if ((locks & kConfigLock) != 0 && (locks & kBufferLock) != 0)
    return "config_lock_ and buffer_lock_";
  return (locks & kConfigLock) != 0 ? "config_lock_" : "buffer_lock_";
}

// When a buffer dropped at `point` is the host's to reclaim (docs/integration.md, the table of
// "What comes back, and what is dropped").
const char* WhenTheHostsAgain(DropPoint point) {
  return point == DropPoint::kBurstEnd ? "once this reprocess_cb returns" : "once Delete returns";
}

const char* PointName(DropPoint point) {
  return point == DropPoint::kBurstEnd ? "burst-end" : "delete";
}

// Counts a breach of `rule`: true for the first, the one whose line is written.
bool CountBreach(ModuleState& state, Rule rule) {
  return state.breaches[static_cast<size_t>(rule)].fetch_add(1) == 0;
}

// The line of the first breach of `rule`; it names `thread`, the one the breach happened on.
void ReportBreach(const void* module, Rule rule, const std::string& subject, const char* thread) {
  const RuleInfo& info = InfoOf(rule);
  __android_log_print(
      info.priority, kTag,
      "breach %s: %s; %s; %s; module %p; share/doc/zelk_camera_hal/integration.md \"%s\"; further "
      "breaches of this rule are counted in the line at Delete",
      info.name, info.what, subject.c_str(), thread, module, info.section);
  DumpRecording(module, (std::string("breach:") + info.name).c_str());
}

// Reports `rule` for `module` the first time it is broken and counts it every time. The line's
// account of the breach, `subject()`, and the thread's name are made for the first alone, so a
// host that breaks a rule at every frame pays a count for each further breach.
template <typename Subject>
void Breach(const void* module, ModuleState& state, Rule rule, const Subject& subject) {
  if (!CountBreach(state, rule)) return;
  char thread[64];
  DescribeThisThread(thread, sizeof(thread));
  ReportBreach(module, rule, subject(), thread);
}

template <typename Subject>
void Breach(const void* module, Rule rule, const Subject& subject) {
  Breach(module, StateOf(module), rule, subject);
}

// A half handed over while the burst's last output is being delivered may be cleared by that
// burst end, or may not. `what()` names the half.
template <typename What>
void CheckHandOverTiming(const void* module, ModuleState& state, const What& what) {
  if (!state.delivering_last.load(std::memory_order_relaxed)) return;
  Breach(module, state, Rule::kHandOverDuringBurstEnd, [&] {
    return Format(
        "%s while thread %ld delivers the burst's last output; the burst end may clear "
        "it (it is the host's again only if a drop line names it)",
        what().c_str(), state.delivering_thread.load());
  });
}

void ReportReentry(const void* module, const HostCallFrame& frame, LockSet locks,
                   const char* call) {
  const auto held = static_cast<LockSet>(frame.held.load(std::memory_order_relaxed));
  const char* host_call = frame.call.load(std::memory_order_relaxed);
  const auto waits = static_cast<LockSet>(held & locks);
  if (waits == kNoLock) {
    Breach(module, Rule::kCallFromInsideHostCall, [&] {
      return Format(
          "%s called from inside %s, which the module made holding %s; %s takes no lock "
          "this time, so nothing waits",
          call, host_call, LockName(held), call);
    });
    return;
  }
  RecordCallThatWouldWait(module, call);
  Breach(module, Rule::kCallFromInsideHostCall, [&] {
    return Format(
        "%s called from inside %s, which the module made holding %s, so %s would wait "
        "for ever; aborting",
        call, host_call, LockName(held), LockName(waits));
  });
  std::abort();
}

}  // namespace

void ConfigurationChanges(const void* module, const char* call) {
  ModuleState* state = FindState(module);
  if (state == nullptr || OutputsInProgressOf(state->outputs_and_events.load()) == 0) return;
  Breach(module, *state, Rule::kDeleteOrCreateDuringDelivery, [&] {
    return Format("%s while thread %ld delivers output %s", call, state->delivering_thread.load(),
                  Describe(state->delivering_id.load(), state->delivering_ts.load(),
                           state->delivering_stream.load())
                      .c_str());
  });
}

namespace {

void DropLine(const void* module, DropPoint point, const char* what) {
  char thread[64];
  DescribeThisThread(thread, sizeof(thread));
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "drop %s: %s; %s; module %p; share/doc/zelk_camera_hal/integration.md \"%s\"",
                      PointName(point), what, thread, module, kDropSection);
}

}  // namespace

void CheckReentry(const void* module, LockSet locks, const char* call) {
  const ThreadCalls& calls = ThisThreadCalls();
  const int depth = calls.depth.load(std::memory_order_relaxed);
  for (int i = (depth < kMaxHostCallDepth ? depth : kMaxHostCallDepth) - 1; i >= 0; --i) {
    const HostCallFrame& frame = calls.frames[i];
    if (frame.module.load(std::memory_order_relaxed) != module) continue;
    const uint32_t held = frame.held.load(std::memory_order_relaxed);
    // Inside stream creation or deletion only Create and Delete wait; the rest take no lock
    // the host call holds.
    if ((held & locks) == 0 && !(locks == kNoLock && (held & kBufferLock) != 0)) continue;
    return ReportReentry(module, frame, locks, call);
  }
}

namespace {

// A thread's first host call takes the thread's record, apart from the usual call's path.
void FirstHostCallBegins(const void* module, LockSet held, const char* call)
    __attribute__((noinline));

}  // namespace

void HostCallBegins(const void* module, LockSet held, const char* call) {
  ThreadCalls* calls = ThisThreadCallsIfAny();
  if (calls == nullptr) return FirstHostCallBegins(module, held, call);
  PushHostCall(*calls, module, held, call);
  RecordHostCallBegins(call);
}

void HostCallBegins(const void* module, LockSet held, const char* call,
                    const zelk::StreamBuffer& input) {
  StateOf(module).held.InputReturned(Record{input.buffer_id, input.stream_id, input.timestamp});
  HostCallBegins(module, held, call);
}

namespace {

void FirstHostCallBegins(const void* module, LockSet held, const char* call) {
  TakeThisThreadCalls();
  HostCallBegins(module, held, call);
}

// The end of a call the watchdog saw in progress: it may have been reported stuck, or have
// blocked under buffer_lock_.
void SeenCallEnds(const void* module, int32_t status, int32_t value, const HostCallFrame& frame)
    __attribute__((noinline));
void SeenCallEnds(const void* module, int32_t status, int32_t value, const HostCallFrame& frame) {
  const EndedCall ended = EndedCallOf(frame);
  RecordHostCallEnds(module, status, value);
  if (ended.reported_stuck) {
    char thread[64];
    DescribeThisThread(thread, sizeof(thread));
    __android_log_print(
        ANDROID_LOG_WARN, kTag,
        "host call returned: %s returned after %" PRId64 " ms, made holding %s; %s; module %p",
        ended.call, ended.elapsed_ns / 1'000'000, LockName(ended.held), thread, module);
  }
  // The event was written with an elapsed time of 0, which a call the watchdog never saw keeps.
  if ((ended.held & kBufferLock) != 0 && ended.elapsed_ns != 0) {
    RecordHostCallElapsed(ended.elapsed_ns);
  }
  if ((ended.held & kBufferLock) == 0 || ended.elapsed_ns <= kBlockingBoundMs * 1'000'000) return;
  Breach(module, Rule::kBlockingHostCall, [&] {
    return Format("%s returned after %" PRId64 " ms (bound %" PRId64 " ms) with buffer_lock_ held",
                  ended.call, ended.elapsed_ns / 1'000'000, kBlockingBoundMs);
  });
}

}  // namespace

void HostCallEnds(const void* module, int32_t status, int32_t value) {
  ThreadCalls* calls = ThisThreadCallsIfAny();
  const HostCallFrame* seen = calls == nullptr ? nullptr : PopHostCall(*calls);
  if (seen != nullptr) return SeenCallEnds(module, status, value, *seen);
  // The usual call, one the watchdog never saw: its event is all there is to write.
  RecordHostCallEnds(module, status, value);
}

void ReportStuckCall(const void* module, LockSet held, const char* call, int64_t elapsed_ns,
                     long thread_id) {
  ModuleState* state = FindState(module);
  if (state == nullptr) return;
  if (!CountBreach(*state, Rule::kHostCallStuck)) return;
  char thread[64];
  DescribeThread(thread_id, thread, sizeof(thread));
  ReportBreach(
      module, Rule::kHostCallStuck,
      Format("%s has not returned after %" PRId64 " ms (bound %" PRId64 " ms), made holding %s",
             call, elapsed_ns / 1'000'000, StuckBoundNanos() / 1'000'000, LockName(held)),
      thread);
}

void OutputBegins(const void* module, const zelk::StreamBuffer& output,
                  const std::atomic<bool>& configured, const std::atomic<uint32_t>& delivered,
                  const std::atomic<uint32_t>& burst_size) {
  const bool ends_burst =
      delivered.load(std::memory_order_relaxed) + 1 == burst_size.load(std::memory_order_relaxed);
  ModuleState& state = StateOf(module);
  // An output that starts sees any other in progress, and takes its events' slots.
  const uint64_t before = state.outputs_and_events.fetch_add(kOutputStarts);
  RecordOutputBegins(module, output, before);
  // BeforeLock, with the locks the callback takes read only inside a host call.
  if (ThisThreadIsInsideAHostCall()) {
    const bool locks = ends_burst || configured.load(std::memory_order_acquire);
    CheckReentry(module, locks ? kBufferLock : kNoLock, "reprocess_cb");
  }
  if (OutputsInProgressOf(before) != 0) {
    Breach(module, state, Rule::kConcurrentOutputs, [&] {
      return Format("output %s delivered while thread %ld delivers another",
                    Describe(output).c_str(), state.delivering_thread.load());
    });
    return;
  }
  state.delivering_thread.store(ThisThreadId(), std::memory_order_relaxed);
  state.delivering_id.store(output.buffer_id, std::memory_order_relaxed);
  state.delivering_ts.store(output.timestamp, std::memory_order_relaxed);
  state.delivering_stream.store(output.stream_id, std::memory_order_relaxed);
  state.delivering_last.store(ends_burst, std::memory_order_relaxed);
  if (state.returning_at_delete.load(std::memory_order_relaxed)) {
    Breach(module, state, Rule::kDeleteOrCreateDuringDelivery, [&] {
      return "reprocess_cb of output " + Describe(output) +
             " while Delete returns the module's inputs";
    });
  }
}

void OutputEnds(const void* module) {
  ModuleState& state = StateOf(module);
  state.delivering_last.store(false, std::memory_order_relaxed);
  // The end's place among the events is read by the same read-modify-write: a Delete that
  // finds this output in progress has its event, counted in the word before it looked, before
  // the end's.
  RecordOutputEnds(module, state.outputs_and_events.fetch_sub(kOneInProgress));
}

std::atomic<uint64_t>& OutputsAndEventsOf(const void* module) {
  return StateOf(module).outputs_and_events;
}

ClientDelivery::ClientDelivery(const void* module) : delivering_(StateOf(module).client_delivery) {
  delivering_.store(true, std::memory_order_relaxed);
}

void ClientChanges(const void* module, const char* call) {
  RecordClientChange(module, call);
  // A module that has delivered nothing has no state: none is made for it here.
  ModuleState* state = FindState(module);
  if (state == nullptr || !state->client_delivery.load(std::memory_order_relaxed)) return;
  Breach(module, *state, Rule::kClientChangeDuringDelivery, [&] {
    return Format("%s while thread %ld delivers an output", call, state->delivering_thread.load());
  });
}

void Submitting(const void* module, int64_t timestamp) {
  StateOf(module).held.Submitted(timestamp);
}

namespace {

// The breaches an add may meet, apart from the adds' own path.
__attribute__((noinline)) void ReportAddMeetsHeld(const void* module, ModuleState& state,
                                                  const zelk::StreamBuffer& buffer,
                                                  const HeldIndex::Finding& found) {
  if (found.meets == HeldIndex::Meets::kHeldIdentity) {
    return Breach(module, state, Rule::kIdentityStillHeld, [&] {
      return "Process of " + Describe(buffer) + " while the module holds " + Describe(found.held) +
             (found.held_unpaired ? " as a pending frame"
                                  : " as a paired frame (ready, queued or in flight)");
    });
  }
  Breach(module, state, Rule::kDuplicateTimestamp, [&] {
    return "Process of " + Describe(buffer) + ", while the module holds " + Describe(found.held) +
           " for that timestamp as " +
           (found.held_unpaired ? "a paired frame" : "a frame it submitted lately");
  });
}

__attribute__((noinline)) void ReportBufferHandOver(const void* module, ModuleState& state,
                                                    const zelk::StreamBuffer& buffer) {
  CheckHandOverTiming(module, state, [&] { return "Process of " + Describe(buffer); });
}

__attribute__((noinline)) void ReportResultHandOver(const void* module, ModuleState& state,
                                                    int64_t timestamp) {
  CheckHandOverTiming(module, state,
                      [&] { return Format("AddResult for ts %" PRId64, timestamp); });
}

__attribute__((noinline)) void ReportLateResult(const void* module, ModuleState& state,
                                                int64_t timestamp, HeldIndex::ResultMeets meets) {
  Breach(module, state, Rule::kResultAfterPairing, [&] {
    return Format("AddResult for ts %" PRId64
                  ", whose frame is already %s; the result waits in a "
                  "new pending frame and never reaches that request (unless it is a further part "
                  "of that frame's result, or the result of another frame with that timestamp)",
                  timestamp,
                  meets == HeldIndex::ResultMeets::kPairedFrame
                      ? "paired (ready, queued or in flight)"
                      : "submitted");
  });
}

}  // namespace

void BufferArrives(const void* module, const zelk::StreamBuffer& buffer) {
  ModuleState& state = StateOf(module);
  if (state.delivering_last.load(std::memory_order_relaxed)) {
    ReportBufferHandOver(module, state, buffer);
  }
  const HeldIndex::Finding found =
      state.held.BufferArrives(Record{buffer.buffer_id, buffer.stream_id, buffer.timestamp});
  switch (found.meets) {
    case HeldIndex::Meets::kNothing:
    case HeldIndex::Meets::kNewerRecord:
    // A repeat of a buffer that went back already: its drop line will say so.
    case HeldIndex::Meets::kRecordOfASubmittedFrame:
      return;
    case HeldIndex::Meets::kHeldIdentity:
    case HeldIndex::Meets::kPairedTimestamp:
      return ReportAddMeetsHeld(module, state, buffer, found);
  }
}

void ResultArrives(const void* module, int64_t timestamp) {
  ModuleState& state = StateOf(module);
  if (state.delivering_last.load(std::memory_order_relaxed)) {
    ReportResultHandOver(module, state, timestamp);
  }
  const HeldIndex::ResultMeets meets = state.held.ResultArrives(timestamp);
  if (meets == HeldIndex::ResultMeets::kPairedFrame ||
      meets == HeldIndex::ResultMeets::kSubmittedFrame) {
    ReportLateResult(module, state, timestamp, meets);
  }
}

void FetchFoundNothing(const void* module) {
  // The module found no request queued, not even a placeholder of one whose input a failed
  // Delete returned: the camera fetches for a request the module never submitted.
  Breach(module, Rule::kFetchWithNothingQueued, [] {
    return std::string(
        "get_input_buffer_cb with no request queued; the camera got the module's empty buffer");
  });
}

void UnknownGiveBack(const void* module, const zelk::StreamBuffer& buffer) {
  Breach(module, Rule::kUnknownGiveBack, [&] {
    return "return_input_buffer_cb of " + Describe(buffer) +
           ", which is not in flight; nothing went back to the host";
  });
}

void NullPointer(const void* module, const char* call, const char* argument) {
  Breach(module, Rule::kNullPointer,
         [&] { return Format("%s with a null %s; refused, nothing changed", call, argument); });
}

void InputsHeldAtDelete(const void* module, const zelk::StreamBuffer* first_fetched,
                        size_t fetched) {
  ModuleState& state = StateOf(module);
  state.returning_at_delete.store(true, std::memory_order_relaxed);
  if (fetched == 0) return;
  Breach(module, state, Rule::kDeleteWithInputsFetched, [&] {
    return Format("Delete returns %zu input(s) the camera still holds, the first %s", fetched,
                  Describe(*first_fetched).c_str());
  });
}

void BufferDropped(const void* module, DropPoint point, const zelk::StreamBuffer& buffer,
                   bool paired) {
  ModuleState& state = StateOf(module);
  const Record record{buffer.buffer_id, buffer.stream_id, buffer.timestamp};
  // A repeated record waits in a pending frame of its own; the buffer went to its request, so
  // its drop leaves nothing to reclaim.
  bool repeat = false;
  if (paired) {
    state.held.PairedFrameDropped(record);
  } else {
    repeat = state.held.UnpairedBufferDropped(record);
  }
  if (repeat) {
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "repeat dropped at %s: buffer id %" PRId32 " ts %" PRId64 " stream %" PRId32
                        ", a second record of a buffer that went to its request; nothing to "
                        "reclaim; module %p",
                        PointName(point), buffer.buffer_id, buffer.timestamp, buffer.stream_id,
                        module);
    return;
  }
  state.drops[point == DropPoint::kBurstEnd ? 0 : 1].fetch_add(1);
  char what[160];
  std::snprintf(what, sizeof(what),
                "buffer id %" PRId32 " ts %" PRId64 " stream %" PRId32
                " is dropped without a return; it is the host's again %s",
                buffer.buffer_id, buffer.timestamp, buffer.stream_id, WhenTheHostsAgain(point));
  DropLine(module, point, what);
}

void ResultDropped(const void* module, DropPoint point, int64_t timestamp, bool paired) {
  if (!paired) StateOf(module).held.UnpairedResultDropped(timestamp);
  char what[160];
  std::snprintf(what, sizeof(what), "result ts %" PRId64 " is dropped, %s", timestamp,
                paired ? "with its frame's buffer"
                       : "whose buffer never came; a buffer handed over for it later waits "
                         "unpaired");
  DropLine(module, point, what);
}

void DropsDone(const void* module, DropPoint point) {
  if (point != DropPoint::kDelete) return;
  ModuleState& state = StateOf(module);
  // Delete has emptied the lists: a new configuration's frames may use timestamps again.
  state.held.Clear();
  state.returning_at_delete.store(false, std::memory_order_relaxed);
}

void ModuleReport(const void* module) {
  ModuleState& state = StateOf(module);
  std::string counts;
  uint64_t total = 0;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const uint64_t count = state.breaches[i].load();
    total += count;
    if (count == 0) continue;
    counts += Format("%s%s %" PRIu64, counts.empty() ? "" : ", ", InfoOf(static_cast<Rule>(i)).name,
                     count);
  }
  __android_log_print(total > 0 ? ANDROID_LOG_WARN : ANDROID_LOG_INFO, kTag,
                      "counts at Delete: %s; dropped at burst end %" PRIu64
                      ", dropped at Delete %" PRIu64 "; module %p",
                      total > 0 ? counts.c_str() : "no breach", state.drops[0].load(),
                      state.drops[1].load(), module);
  DumpRecordingAtDelete(module);
}

void ModuleGone(const void* module) {
  ForgetRecording(module);
  States& states = TheStates();
  std::lock_guard<std::mutex> lock(states.mutex);  // by_module, unused
  const auto found = states.by_module.find(module);
  if (found == states.by_module.end()) return;
  ModuleState* state = found->second;
  states.by_module.erase(found);
  state->module.store(nullptr, std::memory_order_release);
  state->Reset();
  states.unused.push_back(state);
}

}  // namespace zelk::recorder::checks
