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
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recorder/checks/CheckHooks.h"
#include "recorder/checks/EventWord.h"
#include "recorder/checks/HostCallWatch.h"
#include "recorder/checks/Rules.h"
#include "recorder/checks/ThreadLocal.h"

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace zelk::recorder::checks {

namespace {

constexpr char kBuild[] = "libzelk_camera_hal_checking/" ZELK_VERSION;
constexpr size_t kMinEvents = 16;
constexpr size_t kMaxEvents = size_t{1} << 20;

// One event. Atomics written and read relaxed: a dump runs while other threads record.
// `stamp` (the event's number in its ring + 1, stored last with release) tells a dump that the
// slot holds the event it expects, written whole; the ring's count, advanced before the slot is
// written, tells it afterwards whether a later event may have been written over it while it
// read (see ReadRing). `order` places an event of the other ring among the buffer-lock ring's
// (see Ring); a buffer-lock event's place is its own number, so it leaves `order` alone.
// Only the fields an event's kind prints are written; an output's end, which prints none,
// keeps its place among its own ring's events in `timestamp` (see WriteOutputEnd).
struct Slot {
  std::atomic<uint64_t> stamp{0};
  std::atomic<uint64_t> order{0};
  std::atomic<int64_t> time_ns{0};
  std::atomic<int64_t> timestamp{0};
  ThreadKindWhere thread_kind_where;
  std::atomic<int32_t> a{0};
  std::atomic<int32_t> b{0};
  std::atomic<int32_t> c{0};
};

// Two rings, so that the events made under the module's buffer lock (the adds, fetches,
// give-backs, Starts and the host calls under that lock: most of every frame) are numbered by
// a plain count that the lock serialises, and only the others pay for an atomic increment.
// The other ring's count is the lower bits of the module's word of outputs in progress
// (Recording.h), so that an output's start and end, which count themselves there anyway, take
// their slots with the same read-modify-write.
// An event of the other ring notes the buffer-lock count when it happens, which places it
// among the buffer-lock events in the dump.
struct EventRing {
  // `size` is a power of two, so that a slot is found by a mask.
  explicit EventRing(size_t size) : capacity(size), mask(size - 1), slots(new Slot[size]) {}
  const size_t capacity;
  const size_t mask;
  const std::unique_ptr<Slot[]> slots;
};

// The event number in a word of the other ring's count.
constexpr uint64_t EventNumberOf(uint64_t word) { return word & kEventCountBits; }

struct Ring {
  Ring(size_t size, std::atomic<uint64_t>& outputs_and_events)
      : locked(size), unlocked(size), unlocked_next(outputs_and_events) {}
  EventRing locked;
  EventRing unlocked;
  std::atomic<uint64_t> locked_next{0};
  // The module's word, which its checks state keeps and outlives the ring.
  std::atomic<uint64_t>& unlocked_next;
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

// What this thread is inside, innermost last, as the `where` of its events: kInOutput for an
// output's delivery, kInHostCall + the call for a host call.
constexpr uint8_t kInOutput = 1;
constexpr uint8_t kInHostCall = 2;
constexpr int kMaxFrames = 8;

// Everything the recording keeps per thread, in one trivially destructible block: one
// thread-local lookup per event. On glibc the block is in the static TLS area, which a
// library loaded with dlopen reaches without a call. `id` is read on the thread's first ring
// look-up; `thread_where` holds it and the innermost frame's `where` in their places in the
// slot's word, kept as frames come and go: an event only adds its kind.
struct ThreadRecord {
  const void* module;
  Ring* ring;
  uint64_t rings_gone;
  uint64_t thread_where;
  uint32_t id;
  int depth;
  // frames[0] is the top (0); frames[i] the i-th frame in, the innermost kMaxFrames kept.
  uint8_t frames[kMaxFrames + 1];
  Slot* last_host_call;
  // The slot an output took for its end: its number in the unlocked ring of `end_ring`, which
  // is `end_module`'s while no ring has gone since `end_rings_gone`, for the delivery at
  // `end_depth`.
  Ring* end_ring;
  const void* end_module;
  uint64_t end_rings_gone;
  uint64_t end_seq;
  int end_depth;
};
#if defined(__GLIBC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThreadRecord t_record = {nullptr, nullptr, 0,       0, 0, 0, {},
                                      nullptr, nullptr, nullptr, 0, 0, 0};

// This thread's record, its address taken once per call (see ThreadLocal).
inline ThreadRecord& ThisThreadRecord() { return ThreadLocal(t_record); }

// The thread's cached ring is marked with this bit in its `rings_gone` while the watchdog's
// clock does not run yet, so that the inlined events, which compare `rings_gone` alone, take
// their time from that clock without a test (it never stops once it runs), and the events
// before it still find their ring without a look-up in the map.
constexpr uint64_t kBeforeTheClock = uint64_t{1} << 63;

uint64_t CachedGone(uint64_t gone) {
  return WatchdogNowNanos() != 0 ? gone : gone | kBeforeTheClock;
}

Ring& FindOrMakeRing(ThreadRecord& self, const void* module, uint64_t gone) {
  std::atomic<uint64_t>& outputs_and_events = OutputsAndEventsOf(module);
  std::lock_guard<std::mutex> lock(RingsMutex());
  std::unique_ptr<Ring>& ring = Rings()[module];
  if (!ring) ring = std::make_unique<Ring>(RingCapacity(), outputs_and_events);
  if (self.id == 0) {
    self.id = static_cast<uint32_t>(gettid());
    self.thread_where |= self.id;
  }
  self.module = module;
  self.ring = ring.get();
  self.rings_gone = CachedGone(gone);
  return *ring;
}

// The ring of `module`, from this thread's cache while no ring has gone since it was filled.
Ring& RingOf(ThreadRecord& self, const void* module) {
  const uint64_t gone = g_rings_gone.load(std::memory_order_acquire);
  if (self.module == module && (self.rings_gone & ~kBeforeTheClock) == gone) {
    self.rings_gone = CachedGone(gone);
    return *self.ring;
  }
  return FindOrMakeRing(self, module, gone);
}

// `where` in its place in ThreadRecord::thread_where.
constexpr int kWhereShift = 40;
constexpr uint64_t kThreadBits = 0xffffffff;

// Stored whole, from `id`: a store of the upper half alone would not forward to the event's
// load of the whole word just after it, and that load would wait for the store to complete.
void SetWhere(ThreadRecord& self, uint8_t where) {
  self.thread_where = uint64_t{self.id} | uint64_t{where} << kWhereShift;
}

// Deeper than kMaxFrames, the events keep the innermost kept frame's `where`.
void PushFrame(ThreadRecord& self, uint8_t where) {
  ++self.depth;
  if (self.depth > kMaxFrames) return;
  self.frames[self.depth] = where;
  SetWhere(self, where);
}

void PopFrame(ThreadRecord& self) {
  if (self.depth > kMaxFrames) {
    --self.depth;  // still at least the innermost kept frame's depth: its `where` stays
    return;
  }
  if (self.depth > 0) --self.depth;
  SetWhere(self, self.frames[self.depth]);
}

std::string WhereName(uint32_t where) {
  if (where == 0) return "top";
  if (where == kInOutput) return "in-output";
  return std::string("in-") + HostCallName(static_cast<HostCallKind>(where - kInHostCall));
}

// Whether a host call is made under the module's buffer lock.
bool UnderBufferLock(int32_t call) {
  return call == static_cast<int32_t>(HostCallKind::kSubmitReprocRequest) ||
         call == static_cast<int32_t>(HostCallKind::kReturnHostBuffer);
}

// Whether an event of `kind` is made under the module's buffer lock (a host call: by its call).
bool UnderBufferLock(EventKind kind, int32_t call) {
  switch (kind) {
    case EventKind::kProcess:
    case EventKind::kResult:
    case EventKind::kStart:
    case EventKind::kFetch:
    case EventKind::kGiveBack:
      return true;
    case EventKind::kHostCall:
      return UnderBufferLock(call);
    default:
      return false;
  }
}

// The fields a dump prints for `kind`, as a set of these bits.
constexpr unsigned kFieldTimestamp = 1;
constexpr unsigned kFieldA = 2;
constexpr unsigned kFieldsBC = 4;
constexpr unsigned FieldsOf(EventKind kind) {
  switch (kind) {
    case EventKind::kProcess:
    case EventKind::kGiveBack:
    case EventKind::kOutput:
    case EventKind::kReturnBuff:
    case EventKind::kHostCall:
      return kFieldTimestamp | kFieldA | kFieldsBC;
    case EventKind::kCreate:
      return kFieldA | kFieldsBC;
    case EventKind::kResult:
      return kFieldTimestamp | kFieldsBC;
    default:
      return 0;
  }
}

// An event's place among its ring's events, which a dump sorts them by: twice its number + 1,
// so that an output's end written into the slot its output took can go between two numbers.
constexpr uint64_t PlaceOf(uint64_t seq) { return 2 * seq + 1; }

// The stamp of a slot an output took for its end, which has not come yet: a dump leaves it
// out, as it holds nothing that happened.
constexpr uint64_t kTakenForEnd = uint64_t{1} << 63;

// ZELK_CHECKS_RECORDING_EVENTS=0 turns the recording off, for the checks alone at their cost.
const bool g_recording = RingCapacity() > 0;

// Writes the event into the next slot of the ring it belongs to. Inlined with `kind` known, so
// that only the fields its kind prints are stored.
inline __attribute__((always_inline)) Slot* WriteSlot(Ring& ring, const ThreadRecord& self,
                                                      int64_t now, EventKind kind,
                                                      int64_t timestamp, int32_t a, int32_t b,
                                                      int32_t c) {
  const bool locked = UnderBufferLock(kind, a);
  EventRing& events = locked ? ring.locked : ring.unlocked;
  uint64_t seq = 0;
  if (locked) {
    // The buffer lock serialises these: a load and a store count them.
    seq = ring.locked_next.load(std::memory_order_relaxed);
    ring.locked_next.store(seq + 1, std::memory_order_relaxed);
  } else {
    seq = EventNumberOf(ring.unlocked_next.fetch_add(1, std::memory_order_relaxed));
  }
  // The count goes ahead of the slot's fields, so that a dump which read any of them sees the
  // count that took the slot over.
  std::atomic_thread_fence(std::memory_order_release);
  Slot& slot = events.slots[seq & events.mask];
  if (!locked) {
    slot.order.store(ring.locked_next.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  slot.time_ns.store(now, std::memory_order_relaxed);
  slot.thread_kind_where.Store(self.thread_where | uint64_t{static_cast<uint8_t>(kind)} << 32);
  const unsigned written = FieldsOf(kind);
  if ((written & kFieldTimestamp) != 0) slot.timestamp.store(timestamp, std::memory_order_relaxed);
  if ((written & kFieldA) != 0) slot.a.store(a, std::memory_order_relaxed);
  if ((written & kFieldsBC) != 0) {
    slot.b.store(b, std::memory_order_relaxed);
    slot.c.store(c, std::memory_order_relaxed);
  }
  if (kind == EventKind::kOutputEnd) {
    slot.timestamp.store(static_cast<int64_t>(PlaceOf(seq)), std::memory_order_relaxed);
  }
  slot.stamp.store(seq + 1, std::memory_order_release);
  return &slot;
}

// The coarse monotonic clock as the watchdog last read it, a load where even the coarse clock
// costs a call on every event; read itself only before the watchdog runs.
int64_t EventTime() {
  const int64_t now = WatchdogNowNanos();
  return now != 0 ? now : NowNanos();
}

// An event of any kind, for the rare ones and for a thread whose cached ring is not the
// module's (its first event, or one after a ring went).
__attribute__((noinline)) Slot* WriteAny(const void* module, EventKind kind, int64_t timestamp,
                                         int32_t a, int32_t b, int32_t c) {
  if (!g_recording) return nullptr;
  ThreadRecord& self = ThisThreadRecord();
  return WriteSlot(RingOf(self, module), self, EventTime(), kind, timestamp, a, b, c);
}

// Inlined into each hook: an event costs no call of its own. Anything but the thread's cached
// ring (marked until the watchdog's clock runs) goes to WriteAny; so does every event with
// the recording off, as no ring is ever cached then.
inline __attribute__((always_inline)) Slot* Write(ThreadRecord& self, const void* module,
                                                  EventKind kind, int64_t timestamp = 0,
                                                  int32_t a = 0, int32_t b = 0, int32_t c = 0) {
  const uint64_t gone = g_rings_gone.load(std::memory_order_acquire);
  const int64_t now = WatchdogNowNanos();
  if (__builtin_expect(self.module != module || self.rings_gone != gone, 0)) {
    return WriteAny(module, kind, timestamp, a, b, c);
  }
  return WriteSlot(*self.ring, self, now, kind, timestamp, a, b, c);
}

// An output into slot `seq` of the other ring, and the slot after it taken for the delivery's
// end: the checks took both with the read-modify-write that counts the output in progress.
inline __attribute__((always_inline)) void WriteOutputAt(ThreadRecord& self, Ring& ring,
                                                         const void* module, uint64_t gone,
                                                         int64_t now,
                                                         const zelk::StreamBuffer& output,
                                                         uint64_t seq) {
  // The count went ahead of the slots' fields, as in WriteSlot.
  std::atomic_thread_fence(std::memory_order_release);
  EventRing& events = ring.unlocked;
  events.slots[(seq + 1) & events.mask].stamp.store((seq + 2) | kTakenForEnd,
                                                    std::memory_order_relaxed);
  Slot& slot = events.slots[seq & events.mask];
  slot.order.store(ring.locked_next.load(std::memory_order_relaxed), std::memory_order_relaxed);
  slot.time_ns.store(now, std::memory_order_relaxed);
  slot.thread_kind_where.Store(self.thread_where |
                               uint64_t{static_cast<uint8_t>(EventKind::kOutput)} << 32);
  slot.timestamp.store(output.timestamp, std::memory_order_relaxed);
  slot.a.store(output.buffer_id, std::memory_order_relaxed);
  slot.b.store(output.stream_id, std::memory_order_relaxed);
  slot.c.store(output.fence, std::memory_order_relaxed);
  slot.stamp.store(seq + 1, std::memory_order_release);
  self.end_ring = &ring;
  self.end_module = module;
  self.end_rings_gone = gone;
  self.end_seq = seq + 1;
  self.end_depth = self.depth + 1;
}

// As above, for a thread whose cached ring is not the module's or before the watchdog's clock.
__attribute__((noinline)) void WriteOutputAny(const void* module, const zelk::StreamBuffer& output,
                                              uint64_t seq) {
  if (!g_recording) return;
  ThreadRecord& self = ThisThreadRecord();
  Ring& ring = RingOf(self, module);
  // Before the watchdog's clock runs, the mark makes the end's test fail: it is written as any
  // event, with the clock read.
  WriteOutputAt(self, ring, module, self.rings_gone, EventTime(), output, seq);
}

// An output whose start left the module's word at `word` before it: an output and its end
// cost no read-modify-write of their own.
inline __attribute__((always_inline)) void WriteOutput(ThreadRecord& self, const void* module,
                                                       const zelk::StreamBuffer& output,
                                                       uint64_t word) {
  const uint64_t gone = g_rings_gone.load(std::memory_order_acquire);
  const int64_t now = WatchdogNowNanos();
  if (__builtin_expect(self.module != module || self.rings_gone != gone, 0)) {
    WriteOutputAny(module, output, EventNumberOf(word));
    return;
  }
  WriteOutputAt(self, *self.ring, module, gone, now, output, EventNumberOf(word));
}

// An output's end, into the slot its output took while that slot is still the ring's and the
// ring the module's; otherwise as any event. `word` is the module's word as the end's
// read-modify-write found it: its place goes after every event numbered before that, and so
// after all that happened before it: what was numbered since then is after it or beside it.
inline __attribute__((always_inline)) void WriteOutputEnd(ThreadRecord& self, const void* module,
                                                          uint64_t word) {
  const int depth = self.depth;
  PopFrame(self);
  const int64_t now = WatchdogNowNanos();
  if (self.end_depth == depth && self.end_module == module &&
      self.end_rings_gone == g_rings_gone.load(std::memory_order_acquire)) {
    self.end_depth = 0;
    Ring& ring = *self.end_ring;
    EventRing& events = ring.unlocked;
    const uint64_t seq = self.end_seq;
    const uint64_t next = EventNumberOf(word);
    // The ring has not come round to the slot again.
    if (next - seq < events.capacity) {
      Slot& slot = events.slots[seq & events.mask];
      slot.order.store(ring.locked_next.load(std::memory_order_relaxed), std::memory_order_relaxed);
      slot.time_ns.store(now, std::memory_order_relaxed);
      slot.thread_kind_where.Store(self.thread_where |
                                   uint64_t{static_cast<uint8_t>(EventKind::kOutputEnd)} << 32);
      slot.timestamp.store(static_cast<int64_t>(2 * next), std::memory_order_relaxed);
      slot.stamp.store(seq + 1, std::memory_order_release);
      return;
    }
  }
  Write(self, module, EventKind::kOutputEnd);
}

struct ReadEvent {
  uint64_t position;  // where it goes among the other ring's events
  int ring;           // 0 the other ring, 1 the buffer-lock ring: at one position, 0 first
  uint64_t place;     // where it goes among its own ring's events
  uint64_t seq;       // in its ring
  int64_t time_ns;
  int64_t timestamp;
  int32_t thread;
  uint32_t kind_where;
  int32_t a, b, c;
  bool operator<(const ReadEvent& other) const {
    if (position != other.position) return position < other.position;
    if (ring != other.ring) return ring < other.ring;
    if (place != other.place) return place < other.place;
    return seq < other.seq;
  }
};

enum class SlotRead { kEvent, kEndToCome, kTorn };

// The event `seq` of `events` if its slot holds it written whole, read; whether a later event
// was written over it meanwhile is for ReadRing to tell.
SlotRead ReadSlot(const EventRing& events, int ring, uint64_t seq, ReadEvent* event) {
  const Slot& slot = events.slots[seq & events.mask];
  const uint64_t stamp = slot.stamp.load(std::memory_order_acquire);
  if (stamp == ((seq + 1) | kTakenForEnd)) return SlotRead::kEndToCome;
  if (stamp != seq + 1) return SlotRead::kTorn;
  const uint64_t thread_kind_where = slot.thread_kind_where.Load();
  const auto kind_where = static_cast<uint32_t>(thread_kind_where >> 32);
  const int64_t timestamp = slot.timestamp.load(std::memory_order_relaxed);
  const bool end = static_cast<EventKind>(kind_where & 0xff) == EventKind::kOutputEnd;
  // A buffer-lock event's place among the other ring's is its number in its ring.
  *event = ReadEvent{ring == 1 ? seq : slot.order.load(std::memory_order_relaxed),
                     ring,
                     end ? static_cast<uint64_t>(timestamp) : PlaceOf(seq),
                     seq,
                     slot.time_ns.load(std::memory_order_relaxed),
                     timestamp,
                     static_cast<int32_t>(thread_kind_where & kThreadBits),
                     kind_where,
                     slot.a.load(std::memory_order_relaxed),
                     slot.b.load(std::memory_order_relaxed),
                     slot.c.load(std::memory_order_relaxed)};
  return SlotRead::kEvent;
}

// The events `events` holds from `*oldest` on, appended to `out`; `*torn` counts those
// overwritten while read. A writer advances the ring's count before it writes a slot: once
// the fields are read, the count read again says which slots a later event may have reached.
void ReadRing(const EventRing& events, const std::atomic<uint64_t>& count, int ring,
              uint64_t* oldest, std::vector<ReadEvent>* out, uint64_t* torn) {
  const uint64_t end = EventNumberOf(count.load(std::memory_order_acquire));
  *oldest = end > events.capacity ? end - events.capacity : 0;
  const size_t first = out->size();
  for (uint64_t seq = *oldest; seq < end; ++seq) {
    ReadEvent event{};
    const SlotRead read = ReadSlot(events, ring, seq, &event);
    if (read == SlotRead::kEvent) out->push_back(event);
    if (read == SlotRead::kTorn) ++*torn;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t now = EventNumberOf(count.load(std::memory_order_relaxed));
  const uint64_t intact = now > events.capacity ? now - events.capacity : 0;
  const auto overwritten =
      std::remove_if(out->begin() + static_cast<std::ptrdiff_t>(first), out->end(),
                     [intact](const ReadEvent& event) { return event.seq < intact; });
  *torn += static_cast<uint64_t>(out->end() - overwritten);
  out->erase(overwritten, out->end());
}

// The events both rings still hold, in order, from where both cover the module's history;
// `*before` counts the events left out before that, `*torn` those overwritten while read.
std::vector<ReadEvent> ReadRings(const Ring& ring, uint64_t* before, uint64_t* torn) {
  std::vector<ReadEvent> events;
  uint64_t oldest[2] = {0, 0};
  *torn = 0;
  ReadRing(ring.unlocked, ring.unlocked_next, 0, &oldest[0], &events, torn);
  ReadRing(ring.locked, ring.locked_next, 1, &oldest[1], &events, torn);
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
  WriteAny(module, kind, fields.timestamp, fields.a, fields.b, fields.c);
}

void RecordCreateParams(const void* module, const int32_t (&params)[9]) {
  if (!g_recording) return;
  Ring& ring = RingOf(ThisThreadRecord(), module);
  for (size_t i = 0; i < ring.create.size(); ++i) {
    ring.create[i].store(params[i], std::memory_order_relaxed);
  }
  ring.created.store(true, std::memory_order_release);
}

// With the recording off, frames still come and go (no event is written): cheaper than a test.
void RecordHostCallBegins(const char* call) {
  PushFrame(ThisThreadRecord(),
            static_cast<uint8_t>(kInHostCall + static_cast<int>(HostCallOf(call))));
}

void RecordHostCallEnds(const void* module, int32_t status, int32_t value) {
  ThreadRecord& self = ThisThreadRecord();
  const uint8_t where = self.depth <= kMaxFrames ? self.frames[self.depth] : 0;
  PopFrame(self);
  const int32_t call = where >= kInHostCall ? where - kInHostCall : 0;
  self.last_host_call = Write(self, module, EventKind::kHostCall, 0, call, status, value);
}

void RecordHostCallElapsed(int64_t elapsed_ns) {
  if (!g_recording) return;
  Slot* slot = ThisThreadRecord().last_host_call;
  if (slot != nullptr) slot->timestamp.store(elapsed_ns, std::memory_order_relaxed);
}

void RecordOutputBegins(const void* module, const zelk::StreamBuffer& output, uint64_t word) {
  ThreadRecord& self = ThisThreadRecord();
  WriteOutput(self, module, output, word);
  PushFrame(self, kInOutput);
}

void RecordOutputEnds(const void* module, uint64_t word) {
  WriteOutputEnd(ThisThreadRecord(), module, word);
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
  Write(ThisThreadRecord(), module, kind, buffer.timestamp, buffer.buffer_id, buffer.stream_id,
        buffer.fence);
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
void DeleteArrives(const void* module) { Write(ThisThreadRecord(), module, EventKind::kDelete); }
void StartArrives(const void* module) { Write(ThisThreadRecord(), module, EventKind::kStart); }
void FetchArrives(const void* module) { Write(ThisThreadRecord(), module, EventKind::kFetch); }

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
  Write(ThisThreadRecord(), module, EventKind::kResult, timestamp, 0, state,
        static_cast<int32_t>(entries));
}

}  // namespace zelk::recorder::checks
