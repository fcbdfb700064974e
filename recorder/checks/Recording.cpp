#include "recorder/checks/Recording.h"

#include <unistd.h>

#include <android/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recorder/checks/CheckHooks.h"
#include "recorder/checks/HostCallWatch.h"
#include "recorder/checks/Rules.h"

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace zelk::recorder::checks {

namespace {

constexpr char kBuild[] = "libzelk_camera_hal_checking/" ZELK_VERSION;
constexpr size_t kMinEvents = 16;
constexpr size_t kMaxEvents = size_t{1} << 20;

// One event. Atomics written and read relaxed: a dump runs while other threads record, and
// `stamp` (the event's number in its ring + 1, stored last with release) tells it whether a
// slot holds the event it expects and was not overwritten while it read it. `order` places the
// event among the other ring's (see Ring).
struct Slot {
  std::atomic<uint64_t> stamp{0};
  std::atomic<uint64_t> order{0};
  std::atomic<int64_t> time_ns{0};
  std::atomic<int64_t> timestamp{0};
  std::atomic<int32_t> thread{0};
  std::atomic<uint32_t> kind_where{0};
  std::atomic<int32_t> a{0};
  std::atomic<int32_t> b{0};
  std::atomic<int32_t> c{0};
};

// Two rings, so that the events made under the module's buffer lock (the adds, fetches,
// give-backs, Starts and the host calls under that lock: most of every frame) are numbered by
// a plain count that the lock serialises, and only the others pay for an atomic increment.
// An event of the other ring notes the buffer-lock count when it happens, which places it
// among the buffer-lock events in the dump.
struct EventRing {
  // `size` is a power of two, so that a slot is found by a mask.
  explicit EventRing(size_t size) : capacity(size), mask(size - 1), slots(new Slot[size]) {}
  const size_t capacity;
  const size_t mask;
  const std::unique_ptr<Slot[]> slots;
  std::atomic<uint64_t> next{0};
};

struct Ring {
  explicit Ring(size_t size) : locked(size), unlocked(size) {}
  EventRing locked;
  EventRing unlocked;
  std::array<std::atomic<int32_t>, 9> create{};
  std::atomic<bool> created{false};
  std::atomic<uint32_t> dumps{0};
};

size_t RingCapacity() {
  static const size_t capacity = [] {
    const char* text =
        std::getenv("ZELK_CHECKS_RECORDING_EVENTS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr || *text == '\0') return kDefaultRecordingEvents;
    char* end = nullptr;
    const unsigned long long asked = std::strtoull(text, &end, 10);
    if (end == nullptr || *end != '\0') return kDefaultRecordingEvents;
    if (asked == 0) return size_t{0};
    if (asked >= kMaxEvents) return kMaxEvents;
    // At least as many as asked, rounded up to a power of two.
    size_t size = kMinEvents;
    while (size < asked) size *= 2;
    return size;
  }();
  return capacity;
}

bool DumpAtDeleteAsked() {
  static const bool asked = [] {
    const char* text = std::getenv("ZELK_CHECKS_DUMP_AT_DELETE");  // NOLINT(concurrency-mt-unsafe)
    return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
  }();
  return asked;
}

// Guards Rings(), and keeps a ring while it is dumped: one dump at a time, so that the lines of
// two never interleave.
std::mutex& RingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by RingsMutex(). Never destroyed, as the checks' own states.
std::unordered_map<const void*, std::unique_ptr<Ring>>& Rings() {
  static auto* rings = new std::unordered_map<const void*, std::unique_ptr<Ring>>();
  return *rings;
}

std::atomic<uint64_t> g_rings_gone{0};

// What this thread is inside, innermost last: host calls by kind, and kOutputFrame for an
// output's delivery.
constexpr uint8_t kOutputFrame = 0xff;
constexpr int kMaxFrames = 8;

// Everything the recording keeps per thread, in one trivially destructible block: one
// thread-local lookup per event. On glibc the block is in the static TLS area, which a
// library loaded with dlopen reaches without a call.
struct ThreadRecord {
  const void* module;
  Ring* ring;
  uint64_t rings_gone;
  int32_t id;
  int depth;
  uint8_t frames[kMaxFrames];
  Slot* last_host_call;
};
#if defined(__GLIBC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThreadRecord t_record = {nullptr, nullptr, 0, 0, 0, {}, nullptr};

Ring& FindOrMakeRing(ThreadRecord& self, const void* module, uint64_t gone)
    __attribute__((noinline));

// The ring of `module`, from this thread's cache while no ring has gone since it was filled.
inline __attribute__((always_inline)) Ring& RingOf(ThreadRecord& self, const void* module) {
  const uint64_t gone = g_rings_gone.load(std::memory_order_acquire);
  if (self.module == module && self.rings_gone == gone) return *self.ring;
  return FindOrMakeRing(self, module, gone);
}

Ring& FindOrMakeRing(ThreadRecord& self, const void* module, uint64_t gone) {
  std::lock_guard<std::mutex> lock(RingsMutex());
  std::unique_ptr<Ring>& ring = Rings()[module];
  if (!ring) ring = std::make_unique<Ring>(RingCapacity());
  self.module = module;
  self.ring = ring.get();
  self.rings_gone = gone;
  return *ring;
}

void PushFrame(ThreadRecord& self, uint8_t frame) {
  if (self.depth < kMaxFrames) self.frames[self.depth] = frame;
  ++self.depth;
}

void PopFrame(ThreadRecord& self) {
  if (self.depth > 0) --self.depth;
}

// 0 at the top, 1 inside an output's delivery, 2 + the host call inside a host call.
uint32_t Where(const ThreadRecord& self) {
  if (self.depth == 0) return 0;
  const uint8_t frame = self.frames[(self.depth < kMaxFrames ? self.depth : kMaxFrames) - 1];
  return frame == kOutputFrame ? 1 : 2u + frame;
}

std::string WhereName(uint32_t where) {
  if (where == 0) return "top";
  if (where == 1) return "in-output";
  return std::string("in-") + HostCallName(static_cast<HostCallKind>(where - 2));
}

int32_t ThreadId(ThreadRecord& self) {
  if (self.id == 0) self.id = static_cast<int32_t>(gettid());
  return self.id;
}

// The coarse monotonic clock as the watchdog last read it, a load where even the coarse clock
// costs a call on every event; read itself only before the watchdog runs.
int64_t EventTime() {
  const int64_t now = WatchdogNowNanos();
  return now != 0 ? now : NowNanos();
}

// Whether an event of `kind` is made under the module's buffer lock.
bool UnderBufferLock(EventKind kind, int32_t call) {
  switch (kind) {
    case EventKind::kProcess:
    case EventKind::kResult:
    case EventKind::kStart:
    case EventKind::kFetch:
    case EventKind::kGiveBack:
      return true;
    case EventKind::kHostCall:
      return call == static_cast<int32_t>(HostCallKind::kSubmitReprocRequest) ||
             call == static_cast<int32_t>(HostCallKind::kReturnHostBuffer);
    default:
      return false;
  }
}

// ZELK_CHECKS_RECORDING_EVENTS=0 turns the recording off, for the checks alone at their cost.
const bool g_recording = RingCapacity() > 0;

// Inlined into each hook: an event costs no call of its own.
inline __attribute__((always_inline)) Slot* Write(ThreadRecord& self, const void* module,
                                                  EventKind kind, const EventFields& fields) {
  if (!g_recording) return nullptr;
  Ring& ring = RingOf(self, module);
  const bool locked = UnderBufferLock(kind, fields.a);
  EventRing& events = locked ? ring.locked : ring.unlocked;
  uint64_t seq = 0;
  uint64_t order = 0;
  if (locked) {
    // The buffer lock serialises these: a load and a store count them.
    seq = events.next.load(std::memory_order_relaxed);
    events.next.store(seq + 1, std::memory_order_relaxed);
    order = seq;
  } else {
    seq = events.next.fetch_add(1, std::memory_order_relaxed);
    order = ring.locked.next.load(std::memory_order_relaxed);
  }
  Slot& slot = events.slots[seq & events.mask];
  // Marked as being written first, so that a dump never takes a half-written slot for the
  // event it held before.
  slot.stamp.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.order.store(order, std::memory_order_relaxed);
  slot.time_ns.store(EventTime(), std::memory_order_relaxed);
  slot.timestamp.store(fields.timestamp, std::memory_order_relaxed);
  slot.thread.store(ThreadId(self), std::memory_order_relaxed);
  slot.kind_where.store(static_cast<uint32_t>(kind) | (Where(self) << 8),
                        std::memory_order_relaxed);
  slot.a.store(fields.a, std::memory_order_relaxed);
  slot.b.store(fields.b, std::memory_order_relaxed);
  slot.c.store(fields.c, std::memory_order_relaxed);
  slot.stamp.store(seq + 1, std::memory_order_release);
  return &slot;
}

struct ReadEvent {
  uint64_t position;  // where it goes among the other ring's events
  int ring;           // 0 the other ring, 1 the buffer-lock ring: at one position, 0 first
  uint64_t seq;       // in its ring
  int64_t time_ns;
  int64_t timestamp;
  int32_t thread;
  uint32_t kind_where;
  int32_t a, b, c;
  bool operator<(const ReadEvent& other) const {
    if (position != other.position) return position < other.position;
    if (ring != other.ring) return ring < other.ring;
    return seq < other.seq;
  }
};

// The event `seq` of `events` if its slot still holds it, read whole.
bool ReadSlot(const EventRing& events, int ring, uint64_t seq, ReadEvent* event) {
  const Slot& slot = events.slots[seq & events.mask];
  if (slot.stamp.load(std::memory_order_acquire) != seq + 1) return false;
  *event = ReadEvent{slot.order.load(std::memory_order_relaxed),
                     ring,
                     seq,
                     slot.time_ns.load(std::memory_order_relaxed),
                     slot.timestamp.load(std::memory_order_relaxed),
                     slot.thread.load(std::memory_order_relaxed),
                     slot.kind_where.load(std::memory_order_relaxed),
                     slot.a.load(std::memory_order_relaxed),
                     slot.b.load(std::memory_order_relaxed),
                     slot.c.load(std::memory_order_relaxed)};
  std::atomic_thread_fence(std::memory_order_acquire);
  return slot.stamp.load(std::memory_order_relaxed) == seq + 1;
}

// The events both rings still hold, in order, from where both cover the module's history;
// `*before` counts the events left out before that, `*torn` those overwritten while read.
std::vector<ReadEvent> ReadRings(const Ring& ring, uint64_t* before, uint64_t* torn) {
  std::vector<ReadEvent> events;
  uint64_t oldest[2] = {0, 0};
  const EventRing* rings[2] = {&ring.unlocked, &ring.locked};
  *torn = 0;
  for (int r = 0; r < 2; ++r) {
    const uint64_t end = rings[r]->next.load(std::memory_order_acquire);
    oldest[r] = end > rings[r]->capacity ? end - rings[r]->capacity : 0;
    for (uint64_t seq = oldest[r]; seq < end; ++seq) {
      ReadEvent event{};
      if (ReadSlot(*rings[r], r, seq, &event)) {
        events.push_back(event);
      } else {
        ++*torn;
      }
    }
  }
  std::sort(events.begin(), events.end());
  // Where a ring has wrapped, the other's events from before its oldest have lost their
  // neighbours: the dump starts where both hold everything.
  uint64_t from = oldest[1];
  for (const ReadEvent& event : events) {
    if (event.ring == 0 && oldest[0] > 0) {
      from = std::max(from, event.position);
      break;
    }
  }
  const auto kept = std::find_if(events.begin(), events.end(),
                                 [from](const ReadEvent& event) { return event.position >= from; });
  *before = static_cast<uint64_t>(kept - events.begin()) + oldest[0] + oldest[1];
  events.erase(events.begin(), kept);
  return events;
}

std::string EventBody(uint64_t number, const ReadEvent& event) {
  const auto kind = static_cast<EventKind>(event.kind_where & 0xff);
  char text[256];
  const int head = std::snprintf(text, sizeof(text), "%" PRIu64 " %" PRId64 " %" PRId32 " %s %s",
                                 number, event.time_ns, event.thread,
                                 WhereName(event.kind_where >> 8).c_str(), EventName(kind));
  const size_t at = head > 0 ? static_cast<size_t>(head) : 0;
  switch (kind) {
    case EventKind::kCreate:
      std::snprintf(text + at, sizeof(text) - at,
                    " source %" PRId32 " arg %" PRId32 " burst %" PRId32, event.a, event.b,
                    event.c);
      break;
    case EventKind::kProcess:
    case EventKind::kGiveBack:
    case EventKind::kOutput:
    case EventKind::kReturnBuff:
      std::snprintf(text + at, sizeof(text) - at,
                    " id %" PRId32 " ts %" PRId64 " stream %" PRId32 " fence %" PRId32, event.a,
                    event.timestamp, event.b, event.c);
      break;
    case EventKind::kResult:
      std::snprintf(text + at, sizeof(text) - at,
                    " ts %" PRId64 " has-ts %" PRId32 " entries %" PRId32, event.timestamp, event.b,
                    event.c);
      break;
    case EventKind::kHostCall:
      std::snprintf(
          text + at, sizeof(text) - at, " %s status %" PRId32 " value %" PRId32 " elapsed %" PRId64,
          HostCallName(static_cast<HostCallKind>(event.a)), event.b, event.c, event.timestamp);
      break;
    default:
      break;
  }
  return text;
}

// A number as text, without std::to_string: its digit table is a template instance that the
// library would export, and it exports nothing outside its namespace.
template <typename Number>
std::string NumberText(Number value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  return text;
}

std::string CreateText(const Ring& ring) {
  if (!ring.created.load(std::memory_order_acquire)) return "";
  std::string text = " create";
  for (const auto& value : ring.create) {
    text += " " + NumberText(value.load(std::memory_order_relaxed));
  }
  return text;
}

void Line(const void* module, uint32_t dump, uint64_t line, const std::string& body) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s %p %" PRIu32 " %" PRIu64 " %s", kRecordingMarker,
                      module, dump, line, body.c_str());
}

}  // namespace

const char* EventName(EventKind kind) {
  static constexpr const char* kNames[kEventKinds] = {
      "create",        "delete",          "process",  "result",     "start",
      "fetch",         "give-back",       "output",   "output-end", "return-buff",
      "set-callbacks", "clear-callbacks", "host-call"};
  const auto index = static_cast<size_t>(kind);
  return index < kEventKinds ? kNames[index] : "unknown";
}

const char* HostCallName(HostCallKind call) {
  static constexpr const char* kNames[kHostCallKinds] = {"none",
                                                         "CreateInputReprocStream",
                                                         "CreateOutputReprocStream",
                                                         "SubmitReprocRequest",
                                                         "ReturnHostBuffer",
                                                         "DeleteReprocStream"};
  const auto index = static_cast<size_t>(call);
  return index < kHostCallKinds ? kNames[index] : "unknown";
}

// Told apart by their first letters, without a string compare on every host call: the module
// names its host calls by the names of HostCallName.
HostCallKind HostCallOf(const char* name) {
  switch (name[0]) {
    case 'S':
      return HostCallKind::kSubmitReprocRequest;
    case 'R':
      return HostCallKind::kReturnHostBuffer;
    case 'D':
      return HostCallKind::kDeleteReprocStream;
    case 'C':
      return name[6] == 'I' ? HostCallKind::kCreateInputReprocStream
                            : HostCallKind::kCreateOutputReprocStream;
    default:
      return HostCallKind::kNone;
  }
}

void RecordEvent(const void* module, EventKind kind, const EventFields& fields) {
  Write(t_record, module, kind, fields);
}

void RecordCreateParams(const void* module, const int32_t (&params)[9]) {
  if (!g_recording) return;
  Ring& ring = RingOf(t_record, module);
  for (size_t i = 0; i < ring.create.size(); ++i) {
    ring.create[i].store(params[i], std::memory_order_relaxed);
  }
  ring.created.store(true, std::memory_order_release);
}

void RecordHostCallBegins(const char* call) {
  if (!g_recording) return;
  PushFrame(t_record, static_cast<uint8_t>(HostCallOf(call)));
}

void RecordHostCallEnds(const void* module, int32_t status, int32_t value) {
  if (!g_recording) return;
  ThreadRecord& self = t_record;
  const bool inside = self.depth > 0 && self.depth <= kMaxFrames;
  const uint8_t call = inside ? self.frames[self.depth - 1] : 0;
  PopFrame(self);
  EventFields fields;
  fields.a = call == kOutputFrame ? 0 : call;
  fields.b = status;
  fields.c = value;
  self.last_host_call = Write(self, module, EventKind::kHostCall, fields);
}

void RecordHostCallElapsed(int64_t elapsed_ns) {
  if (!g_recording) return;
  Slot* slot = t_record.last_host_call;
  if (slot != nullptr) slot->timestamp.store(elapsed_ns, std::memory_order_relaxed);
}

void RecordOutputBegins(const void* module, const zelk::StreamBuffer& output) {
  if (!g_recording) return;
  EventFields fields;
  fields.timestamp = output.timestamp;
  fields.a = output.buffer_id;
  fields.b = output.stream_id;
  fields.c = output.fence;
  ThreadRecord& self = t_record;
  Write(self, module, EventKind::kOutput, fields);
  PushFrame(self, kOutputFrame);
}

void RecordOutputEnds(const void* module) {
  if (!g_recording) return;
  ThreadRecord& self = t_record;
  PopFrame(self);
  Write(self, module, EventKind::kOutputEnd, EventFields{});
}

void RecordCallThatWouldWait(const void* module, const char* call) {
  static constexpr std::pair<const char*, EventKind> kLockedEntries[] = {
      {"Process", EventKind::kProcess},
      {"AddResult", EventKind::kResult},
      {"Start", EventKind::kStart},
      {"get_input_buffer_cb", EventKind::kFetch},
      {"return_input_buffer_cb", EventKind::kGiveBack}};
  for (const auto& [name, kind] : kLockedEntries) {
    if (std::strcmp(call, name) == 0) return RecordEvent(module, kind, EventFields{});
  }
}

void RecordClientChange(const void* module, const char* call) {
  const bool set = std::strcmp(call, "SetCallbacks") == 0;
  RecordEvent(module, set ? EventKind::kSetCallbacks : EventKind::kClearCallbacks, EventFields{});
}

void DumpRecording(const void* module, const char* reason) {
  if (!g_recording) return;
  // The ring stays while it is dumped: the watchdog thread may dump it while the module goes.
  std::lock_guard<std::mutex> lock(RingsMutex());
  const auto found = Rings().find(module);
  if (found == Rings().end()) return;
  Ring& ring = *found->second;
  const uint32_t dump = ring.dumps.fetch_add(1) + 1;
  uint64_t before = 0;
  uint64_t torn = 0;
  const std::vector<ReadEvent> events = ReadRings(ring, &before, &torn);
  char header[320];
  std::snprintf(header, sizeof(header),
                "begin version %d build %s reason %s events %zu first %" PRIu64 " lost %" PRIu64
                " capacity %zu clock monotonic-coarse%s",
                kRecordingVersion, kBuild, reason, events.size(), before, torn,
                ring.locked.capacity, CreateText(ring).c_str());
  uint64_t line = 0;
  Line(module, dump, line++, header);
  for (size_t i = 0; i < events.size(); ++i) {
    Line(module, dump, line++, EventBody(before + i, events[i]));
  }
  Line(module, dump, line, "end " + NumberText(events.size()));
}

void DumpRecordingAtDelete(const void* module) {
  if (DumpAtDeleteAsked()) DumpRecording(module, "delete");
}

void ForgetRecording(const void* module) {
  std::lock_guard<std::mutex> lock(RingsMutex());
  Rings().erase(module);
  g_rings_gone.fetch_add(1, std::memory_order_release);
}

namespace {

void RecordBuffer(const void* module, EventKind kind, const zelk::StreamBuffer& buffer) {
  EventFields fields;
  fields.timestamp = buffer.timestamp;
  fields.a = buffer.buffer_id;
  fields.b = buffer.stream_id;
  fields.c = buffer.fence;
  Write(t_record, module, kind, fields);
}

}  // namespace

void CreateArrives(const void* module, int32_t source_stream_id, const ReprocParam& input,
                   const ReprocParam& output, uint32_t output_arg, uint32_t burst_size) {
  const int32_t params[9] = {
      source_stream_id, static_cast<int32_t>(input.width),  static_cast<int32_t>(input.height),
      input.format,     static_cast<int32_t>(output.width), static_cast<int32_t>(output.height),
      output.format,    static_cast<int32_t>(output_arg),   static_cast<int32_t>(burst_size)};
  RecordCreateParams(module, params);
  EventFields fields;
  fields.a = source_stream_id;
  fields.b = static_cast<int32_t>(output_arg);
  fields.c = static_cast<int32_t>(burst_size);
  RecordEvent(module, EventKind::kCreate, fields);
}

// The per-frame events are written inline, their kinds known here: no call and no switch on
// the kind per event.
void DeleteArrives(const void* module) {
  Write(t_record, module, EventKind::kDelete, EventFields{});
}
void StartArrives(const void* module) { Write(t_record, module, EventKind::kStart, EventFields{}); }
void FetchArrives(const void* module) { Write(t_record, module, EventKind::kFetch, EventFields{}); }

void ProcessArrives(const void* module, const zelk::StreamBuffer& buffer) {
  RecordBuffer(module, EventKind::kProcess, buffer);
}

void GiveBackArrives(const void* module, const zelk::StreamBuffer& buffer) {
  RecordBuffer(module, EventKind::kGiveBack, buffer);
}

void OutputGivenBack(const void* module, const zelk::StreamBuffer& buffer) {
  RecordBuffer(module, EventKind::kReturnBuff, buffer);
}

void ResultEntriesArrive(const void* module, int64_t timestamp, int32_t state, size_t entries) {
  EventFields fields;
  fields.timestamp = timestamp;
  fields.b = state;
  fields.c = static_cast<int32_t>(entries);
  Write(t_record, module, EventKind::kResult, fields);
}

}  // namespace zelk::recorder::checks
