// The host checks of the checking build: per-module state kept beside the module, the rules
// of docs/integration.md, and the log lines that report each breach.

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <android/log.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "recorder/checks/CheckHooks.h"
#include "recorder/checks/Recording.h"
#include "recorder/checks/Rules.h"

namespace zelk::recorder::checks {

namespace {

// A submission or an input return that the module makes under buffer_lock_ and that takes
// longer than this is a camera that blocks: every camera thread waits on that lock meanwhile.
constexpr std::chrono::milliseconds kBlockingBound{250};

// The frames submitted last, whose late results the checks recognise after their inputs
// have gone back.
constexpr size_t kRecentSubmissions = 64;

// A buffer record by identity and timestamp. A type of this file, so that the library's
// instantiations of the standard containers over it stay inside the library.
struct RecordKey {
  int32_t buffer_id;
  int64_t timestamp;
  bool operator<(const RecordKey& other) const {
    return buffer_id != other.buffer_id ? buffer_id < other.buffer_id : timestamp < other.timestamp;
  }
};

// What the checks keep for one module. Atomics, so that the hooks touch it without a lock
// once they have found it.
struct ModuleState {
  std::array<std::atomic<int64_t>, kRecentSubmissions> recent_submissions{};
  std::atomic<uint64_t> submissions{0};
  std::array<std::atomic<uint64_t>, kRuleCount> breaches{};
  std::array<std::atomic<uint64_t>, 2> drops{};
  std::atomic<int> outputs_in_progress{0};
  std::atomic<long> delivering_thread{0};
  // Records handed in again after their frame was paired (identity, timestamp): the module
  // keeps the copy in a pending frame of its own, but the buffer goes back as its request's
  // input, so a drop of the copy leaves nothing to reclaim.
  std::mutex repeats_mutex;
  std::set<RecordKey> repeats;  // guarded by repeats_mutex
};

std::mutex& StatesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by StatesMutex(). Never destroyed, so a hook on a thread that outlives static
// destruction still finds it.
std::unordered_map<const void*, std::unique_ptr<ModuleState>>& States() {
  static auto* states = new std::unordered_map<const void*, std::unique_ptr<ModuleState>>();
  return *states;
}

// Counts the modules gone, so that a thread's cached state of a module gone is never used
// for a new module at the same address.
std::atomic<uint64_t> g_modules_gone{0};

// The state this thread found last: the per-frame hooks of one module find it without the lock.
struct CachedState {
  const void* module;
  ModuleState* state;
  uint64_t modules_gone;
};
thread_local CachedState t_cached_state = {nullptr, nullptr, 0};

// The state of `module`, made on first use. It lives until ModuleGone, which no other call
// may overlap, so the pointer stays valid after the lock is released.
ModuleState& StateOf(const void* module) {
  const uint64_t gone = g_modules_gone.load(std::memory_order_acquire);
  CachedState& cached = t_cached_state;
  if (cached.module == module && cached.modules_gone == gone) return *cached.state;
  std::lock_guard<std::mutex> lock(StatesMutex());
  std::unique_ptr<ModuleState>& state = States()[module];
  if (!state) state = std::make_unique<ModuleState>();
  cached = CachedState{module, state.get(), gone};
  return *state;
}

// The state of `module` if it has one.
ModuleState* FindState(const void* module) {
  std::lock_guard<std::mutex> lock(StatesMutex());
  const auto found = States().find(module);
  return found == States().end() ? nullptr : found->second.get();
}

// A host call that the module is making on this thread. Trivially destructible, so the
// thread-local stack needs no destructor at thread exit.
struct HostCallFrame {
  const void* module;
  LockSet held;
  const char* call;
  int64_t started_ns;
};

constexpr int kMaxHostCallDepth = 8;
thread_local HostCallFrame t_host_calls[kMaxHostCallDepth];
thread_local int t_host_call_depth = 0;

// A coarse clock is enough against a bound of a quarter second, and costs a fraction of the
// precise one on every call the module makes under buffer_lock_.
int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// gettid is a system call: asked once per thread.
long ThreadId() {
  thread_local const long id = static_cast<long>(gettid());
  return id;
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

// "thread 4711 \"camera-output\"".
std::string ThisThread() {
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return Format("thread %ld \"%s\"", ThreadId(), name);
}

std::string Describe(const zelk::StreamBuffer& buffer) {
  return Format("buffer id %" PRId32 " ts %" PRId64 " stream %" PRId32, buffer.buffer_id,
                buffer.timestamp, buffer.stream_id);
}

const char* LockName(LockSet locks) {
  if ((locks & kConfigLock) != 0 && (locks & kBufferLock) != 0)
    return "config_lock_ and buffer_lock_";
  return (locks & kConfigLock) != 0 ? "config_lock_" : "buffer_lock_";
}

const char* HolderName(Holder holder) {
  switch (holder) {
    case Holder::kPending:
      return "a pending frame";
    case Holder::kReady:
      return "a paired frame not yet submitted";
    case Holder::kQueued:
      return "the input of a submitted request, not yet fetched";
    case Holder::kInFlight:
      return "an input the camera has fetched and not given back";
    case Holder::kSubmitted:
      return "submitted";
  }
  return "the module";
}

// Reports `rule` for `module` the first time it is broken and counts it every time.
void Breach(const void* module, Rule rule, const std::string& subject) {
  ModuleState& state = StateOf(module);
  if (state.breaches[static_cast<size_t>(rule)].fetch_add(1) != 0) return;
  const RuleInfo& info = InfoOf(rule);
  __android_log_print(info.priority, kTag,
                      "breach %s: %s; %s; %s; module %p; docs/integration.md \"%s\"; further "
                      "breaches of this rule are counted in the line at Delete",
                      info.name, info.what, subject.c_str(), ThisThread().c_str(), module,
                      info.section);
  DumpRecording(module, (std::string("breach:") + info.name).c_str());
}

}  // namespace

void BeforeLock(const void* module, LockSet locks, const char* call) {
  const int depth = t_host_call_depth < kMaxHostCallDepth ? t_host_call_depth : kMaxHostCallDepth;
  for (int i = depth - 1; i >= 0; --i) {
    const HostCallFrame& frame = t_host_calls[i];
    if (frame.module != module || (frame.held & locks) == 0) continue;
    RecordCallThatWouldWait(module, call);
    Breach(module, Rule::kCallFromInsideHostCall,
           Format("%s called from inside %s, which the module made holding %s, so %s would "
                  "wait for ever; aborting",
                  call, frame.call, LockName(frame.held),
                  LockName(static_cast<LockSet>(frame.held & locks))));
    std::abort();
  }
}

void HostCallBegins(const void* module, LockSet held, const char* call) {
  RecordHostCallBegins(call);
  if (t_host_call_depth < kMaxHostCallDepth) {
    t_host_calls[t_host_call_depth] = HostCallFrame{module, held, call, NowNanos()};
  }
  ++t_host_call_depth;
}

void HostCallEnds(const void* module, int32_t status, int32_t value) {
  RecordHostCallEnds(module, status, value);
  if (t_host_call_depth == 0) return;
  --t_host_call_depth;
  if (t_host_call_depth >= kMaxHostCallDepth) return;
  const HostCallFrame& frame = t_host_calls[t_host_call_depth];
  if ((frame.held & kBufferLock) == 0) return;
  const int64_t elapsed_ns = NowNanos() - frame.started_ns;
  RecordHostCallElapsed(elapsed_ns);
  if (elapsed_ns <= std::chrono::nanoseconds(kBlockingBound).count()) return;
  Breach(
      module, Rule::kBlockingHostCall,
      Format("%s returned after %" PRId64 " ms (bound %lld ms) with buffer_lock_ held", frame.call,
             elapsed_ns / 1'000'000, static_cast<long long>(kBlockingBound.count())));
}

void OutputBegins(const void* module, const zelk::StreamBuffer& output) {
  RecordOutputBegins(module, output);
  BeforeLock(module, kBufferLock, "reprocess_cb");
  ModuleState& state = StateOf(module);
  const long self = ThreadId();
  if (state.outputs_in_progress.fetch_add(1) != 0) {
    Breach(module, Rule::kConcurrentOutputs,
           Format("output %s delivered while thread %ld delivers another", Describe(output).c_str(),
                  state.delivering_thread.load()));
    return;
  }
  state.delivering_thread.store(self);
}

void OutputEnds(const void* module) {
  RecordOutputEnds(module);
  StateOf(module).outputs_in_progress.fetch_sub(1);
}

void ClientChanges(const void* module, const char* call) {
  RecordClientChange(module, call);
  // A client object that is no module, or a module that has delivered nothing, has no state:
  // none is made for it, since only a module's destructor removes one.
  ModuleState* state = FindState(module);
  if (state == nullptr || state->outputs_in_progress.load() == 0) return;
  Breach(module, Rule::kClientChangeDuringDelivery,
         Format("%s while thread %ld delivers an output", call, state->delivering_thread.load()));
}

void Submitting(const void* module, int64_t timestamp) {
  ModuleState& state = StateOf(module);
  const uint64_t slot = state.submissions.fetch_add(1, std::memory_order_relaxed);
  const auto index = static_cast<size_t>(slot % kRecentSubmissions);
  state.recent_submissions[index].store(timestamp, std::memory_order_relaxed);
}

void ResultForNoFrameHeld(const void* module, int64_t timestamp) {
  ModuleState& state = StateOf(module);
  const uint64_t submitted = state.submissions.load(std::memory_order_relaxed);
  const size_t recent =
      submitted < kRecentSubmissions ? static_cast<size_t>(submitted) : kRecentSubmissions;
  for (size_t i = 0; i < recent; ++i) {
    if (state.recent_submissions[i].load(std::memory_order_relaxed) == timestamp) {
      return ResultAfterPairing(module, timestamp, Holder::kSubmitted);
    }
  }
}

void FetchFoundNothing(const void* module) {
  Breach(module, Rule::kFetchWithNothingQueued,
         "get_input_buffer_cb with no request queued; the camera got the module's empty buffer");
}

void UnknownGiveBack(const void* module, const zelk::StreamBuffer& buffer) {
  Breach(module, Rule::kUnknownGiveBack,
         "return_input_buffer_cb of " + Describe(buffer) +
             ", which is not in flight; nothing went back to the host");
}

void IdentityStillHeld(const void* module, const zelk::StreamBuffer& buffer, Holder holder,
                       const zelk::StreamBuffer& held) {
  if (held.timestamp == buffer.timestamp) {
    ModuleState& state = StateOf(module);
    std::lock_guard<std::mutex> lock(state.repeats_mutex);  // repeats
    state.repeats.insert(RecordKey{buffer.buffer_id, buffer.timestamp});
  }
  Breach(module, Rule::kIdentityStillHeld,
         "Process of " + Describe(buffer) + " while the module holds " + Describe(held) + " as " +
             HolderName(holder));
}

void ResultAfterPairing(const void* module, int64_t timestamp, Holder holder) {
  Breach(module, Rule::kResultAfterPairing,
         Format("AddResult for ts %" PRId64 ", whose frame is already %s; the result waits in a "
                "new pending frame and never reaches that request",
                timestamp, HolderName(holder)));
}

void InputsFetchedAtDelete(const void* module, const zelk::StreamBuffer& first, size_t count) {
  Breach(module, Rule::kDeleteWithInputsFetched,
         Format("Delete returns %zu input(s) the camera still holds, the first %s", count,
                Describe(first).c_str()));
}

void BufferDropped(const void* module, DropPoint point, const zelk::StreamBuffer& buffer) {
  ModuleState& state = StateOf(module);
  bool repeat = false;
  {
    std::lock_guard<std::mutex> lock(state.repeats_mutex);  // repeats
    repeat = state.repeats.erase(RecordKey{buffer.buffer_id, buffer.timestamp}) > 0;
  }
  if (repeat) {
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "repeat dropped at %s: %s, a second record of a buffer that went to "
                        "its request; nothing to reclaim; module %p",
                        point == DropPoint::kBurstEnd ? "burst-end" : "delete",
                        Describe(buffer).c_str(), module);
    return;
  }
  state.drops[point == DropPoint::kBurstEnd ? 0 : 1].fetch_add(1);
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "drop %s: %s is dropped without a return and is the host's again; %s; "
                      "module %p; docs/integration.md \"%s\"",
                      point == DropPoint::kBurstEnd ? "burst-end" : "delete",
                      Describe(buffer).c_str(), ThisThread().c_str(), module, kDropSection);
}

void ModuleReport(const void* module) {
  ModuleState& state = StateOf(module);
  // A new configuration's frames may use timestamps again.
  state.submissions.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(state.repeats_mutex);  // repeats
    state.repeats.clear();
  }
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
  std::lock_guard<std::mutex> lock(StatesMutex());
  States().erase(module);
  g_modules_gone.fetch_add(1, std::memory_order_release);
}

}  // namespace zelk::recorder::checks
