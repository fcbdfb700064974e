#include "recorder/checks/Recording.h"

#include <time.h>
#include <unistd.h>

#include <android/log.h>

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

#include "recorder/checks/CheckHooks.h"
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
// `stamp` (the event's number + 1, stored last with release) tells it whether a slot holds
// the event it expects and was not overwritten while it read it.
struct Slot {
  std::atomic<uint64_t> stamp{0};
  std::atomic<int64_t> time_ns{0};
  std::atomic<int64_t> timestamp{0};
  std::atomic<int32_t> thread{0};
  std::atomic<uint32_t> kind_where{0};
  std::atomic<int32_t> a{0};
  std::atomic<int32_t> b{0};
  std::atomic<int32_t> c{0};
};

struct Ring {
  explicit Ring(size_t size) : capacity(size), slots(new Slot[size]) {}
  const size_t capacity;
  const std::unique_ptr<Slot[]> slots;
  std::atomic<uint64_t> next{0};
  std::array<std::atomic<int32_t>, 9> create{};
  std::atomic<bool> created{false};
  std::atomic<uint32_t> dumps{0};
  // One dump of a module at a time, so that its lines never interleave.
  std::mutex dump_mutex;
};

size_t RingCapacity() {
  static const size_t capacity = [] {
    const char* text =
        std::getenv("ZELK_CHECKS_RECORDING_EVENTS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr || *text == '\0') return kDefaultRecordingEvents;
    char* end = nullptr;
    const unsigned long long asked = std::strtoull(text, &end, 10);
    if (end == nullptr || *end != '\0') return kDefaultRecordingEvents;
    if (asked < kMinEvents) return kMinEvents;
    return asked > kMaxEvents ? kMaxEvents : static_cast<size_t>(asked);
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

struct CachedRing {
  const void* module;
  Ring* ring;
  uint64_t rings_gone;
};
thread_local CachedRing t_cached_ring = {nullptr, nullptr, 0};

Ring& RingOf(const void* module) {
  const uint64_t gone = g_rings_gone.load(std::memory_order_acquire);
  CachedRing& cached = t_cached_ring;
  if (cached.module == module && cached.rings_gone == gone) return *cached.ring;
  std::lock_guard<std::mutex> lock(RingsMutex());
  std::unique_ptr<Ring>& ring = Rings()[module];
  if (!ring) ring = std::make_unique<Ring>(RingCapacity());
  cached = CachedRing{module, ring.get(), gone};
  return *ring;
}

int64_t NowNanos();

// What this thread is inside, innermost last: host calls by kind, and kOutputFrame for an
// output's delivery. Trivially destructible.
constexpr uint8_t kOutputFrame = 0xff;
constexpr int kMaxFrames = 8;
thread_local uint8_t t_frames[kMaxFrames];
thread_local int64_t t_frame_starts[kMaxFrames];
thread_local int t_frame_depth = 0;

void PushFrame(uint8_t frame, int64_t start_ns) {
  if (t_frame_depth < kMaxFrames) {
    t_frames[t_frame_depth] = frame;
    t_frame_starts[t_frame_depth] = start_ns;
  }
  ++t_frame_depth;
}

void PopFrame() {
  if (t_frame_depth > 0) --t_frame_depth;
}

// 0 at the top, 1 inside an output's delivery, 2 + the host call inside a host call.
uint32_t Where() {
  if (t_frame_depth == 0) return 0;
  const uint8_t frame = t_frames[(t_frame_depth < kMaxFrames ? t_frame_depth : kMaxFrames) - 1];
  return frame == kOutputFrame ? 1 : 2u + frame;
}

std::string WhereName(uint32_t where) {
  if (where == 0) return "top";
  if (where == 1) return "in-output";
  return std::string("in-") + HostCallName(static_cast<HostCallKind>(where - 2));
}

int32_t ThreadId() {
  thread_local const auto id = static_cast<int32_t>(gettid());
  return id;
}

// A coarse clock: a few nanoseconds, where the precise one costs about twenty on every event.
int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct ReadEvent {
  uint64_t seq;
  int64_t time_ns;
  int64_t timestamp;
  int32_t thread;
  uint32_t kind_where;
  int32_t a, b, c;
};

// The event `seq` if its slot still holds it, read whole.
bool ReadSlot(const Ring& ring, uint64_t seq, ReadEvent* event) {
  const Slot& slot = ring.slots[seq % ring.capacity];
  if (slot.stamp.load(std::memory_order_acquire) != seq + 1) return false;
  *event = ReadEvent{seq,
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

std::string EventBody(const ReadEvent& event) {
  const auto kind = static_cast<EventKind>(event.kind_where & 0xff);
  char text[256];
  const int head = std::snprintf(text, sizeof(text), "%" PRIu64 " %" PRId64 " %" PRId32 " %s %s",
                                 event.seq, event.time_ns, event.thread,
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

std::string CreateText(const Ring& ring) {
  if (!ring.created.load(std::memory_order_acquire)) return "";
  std::string text = " create";
  for (const auto& value : ring.create) {
    text += " " + std::to_string(value.load(std::memory_order_relaxed));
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

HostCallKind HostCallOf(const char* name) {
  for (int i = 1; i < kHostCallKinds; ++i) {
    const auto call = static_cast<HostCallKind>(i);
    if (std::strcmp(name, HostCallName(call)) == 0) return call;
  }
  return HostCallKind::kNone;
}

namespace {

void RecordAt(const void* module, EventKind kind, const EventFields& fields, int64_t now_ns) {
  Ring& ring = RingOf(module);
  const uint64_t seq = ring.next.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = ring.slots[seq % ring.capacity];
  // Marked as being written first, so that a dump never takes a half-written slot for the
  // event it held before.
  slot.stamp.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.time_ns.store(now_ns, std::memory_order_relaxed);
  slot.timestamp.store(fields.timestamp, std::memory_order_relaxed);
  slot.thread.store(ThreadId(), std::memory_order_relaxed);
  slot.kind_where.store(static_cast<uint32_t>(kind) | (Where() << 8), std::memory_order_relaxed);
  slot.a.store(fields.a, std::memory_order_relaxed);
  slot.b.store(fields.b, std::memory_order_relaxed);
  slot.c.store(fields.c, std::memory_order_relaxed);
  slot.stamp.store(seq + 1, std::memory_order_release);
}

}  // namespace

void Record(const void* module, EventKind kind, const EventFields& fields) {
  RecordAt(module, kind, fields, NowNanos());
}

void RecordCreateParams(const void* module, const int32_t (&params)[9]) {
  Ring& ring = RingOf(module);
  for (size_t i = 0; i < ring.create.size(); ++i) {
    ring.create[i].store(params[i], std::memory_order_relaxed);
  }
  ring.created.store(true, std::memory_order_release);
}

void RecordHostCallBegins(const char* call) {
  PushFrame(static_cast<uint8_t>(HostCallOf(call)), NowNanos());
}

void RecordHostCallEnds(const void* module, int32_t status, int32_t value) {
  const int64_t now_ns = NowNanos();
  const bool inside = t_frame_depth > 0 && t_frame_depth <= kMaxFrames;
  const uint8_t call = inside ? t_frames[t_frame_depth - 1] : 0;
  const int64_t start_ns = inside ? t_frame_starts[t_frame_depth - 1] : now_ns;
  PopFrame();
  EventFields fields;
  fields.timestamp = now_ns - start_ns;
  fields.a = call == kOutputFrame ? 0 : call;
  fields.b = status;
  fields.c = value;
  RecordAt(module, EventKind::kHostCall, fields, now_ns);
}

void RecordOutputBegins(const void* module, const zelk::StreamBuffer& output) {
  EventFields fields;
  fields.timestamp = output.timestamp;
  fields.a = output.buffer_id;
  fields.b = output.stream_id;
  fields.c = output.fence;
  const int64_t now_ns = NowNanos();
  RecordAt(module, EventKind::kOutput, fields, now_ns);
  PushFrame(kOutputFrame, now_ns);
}

void RecordOutputEnds(const void* module) {
  PopFrame();
  Record(module, EventKind::kOutputEnd, EventFields{});
}

void RecordCallThatWouldWait(const void* module, const char* call) {
  static constexpr std::pair<const char*, EventKind> kLockedEntries[] = {
      {"Process", EventKind::kProcess},
      {"AddResult", EventKind::kResult},
      {"get_input_buffer_cb", EventKind::kFetch},
      {"return_input_buffer_cb", EventKind::kGiveBack}};
  for (const auto& [name, kind] : kLockedEntries) {
    if (std::strcmp(call, name) == 0) return Record(module, kind, EventFields{});
  }
}

void RecordClientChange(const void* module, const char* call) {
  const bool set = std::strcmp(call, "SetCallbacks") == 0;
  Record(module, set ? EventKind::kSetCallbacks : EventKind::kClearCallbacks, EventFields{});
}

void DumpRecording(const void* module, const char* reason) {
  Ring& ring = RingOf(module);
  std::lock_guard<std::mutex> lock(ring.dump_mutex);  // this module's dump lines
  const uint32_t dump = ring.dumps.fetch_add(1) + 1;
  const uint64_t end = ring.next.load(std::memory_order_acquire);
  const uint64_t first = end > ring.capacity ? end - ring.capacity : 0;
  // The events read first, so that the header counts what the dump holds.
  std::unique_ptr<ReadEvent[]> events(new ReadEvent[end - first]);
  uint64_t held = 0;
  for (uint64_t seq = first; seq < end; ++seq) {
    if (ReadSlot(ring, seq, &events[held])) ++held;
  }
  char header[320];
  std::snprintf(header, sizeof(header),
                "begin version %d build %s reason %s events %" PRIu64 " first %" PRIu64
                " lost %" PRIu64 " capacity %zu clock monotonic-coarse%s",
                kRecordingVersion, kBuild, reason, held, held > 0 ? events[0].seq : end,
                (end - first) - held + first, ring.capacity, CreateText(ring).c_str());
  uint64_t line = 0;
  Line(module, dump, line++, header);
  for (uint64_t i = 0; i < held; ++i) Line(module, dump, line++, EventBody(events[i]));
  Line(module, dump, line, "end " + std::to_string(held));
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
  Record(module, kind, fields);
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
  Record(module, EventKind::kCreate, fields);
}

void DeleteArrives(const void* module) { Record(module, EventKind::kDelete, EventFields{}); }
void StartArrives(const void* module) { Record(module, EventKind::kStart, EventFields{}); }
void FetchArrives(const void* module) { Record(module, EventKind::kFetch, EventFields{}); }

void BufferArrives(const void* module, const zelk::StreamBuffer& buffer) {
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
  Record(module, EventKind::kResult, fields);
}

}  // namespace zelk::recorder::checks
