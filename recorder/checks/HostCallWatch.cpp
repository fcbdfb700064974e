#include "recorder/checks/HostCallWatch.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <android/log.h>

#include "recorder/checks/Rules.h"

namespace zelk::recorder::checks {

// The time of the watchdog's last look: a host call reads it instead of a clock.
std::atomic<int64_t> g_coarse_now{0};

namespace {

constexpr int64_t kDefaultStuckBoundNanos = 1'000'000'000;
// The watchdog looks this often per bound, so a stuck call is named within a quarter bound,
// and at least this often, since its looks are also the clock of every host call.
constexpr int64_t kLooksPerBound = 4;
constexpr int64_t kLongestLookNanos = kClockStepNanos;

// Every thread's record, never freed: a record of a thread gone is reused by a new thread.
struct Registry {
  std::mutex mutex;
  std::vector<ThreadCalls*> records;  // guarded by mutex
  bool watchdog_started = false;      // guarded by mutex
};

Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

#if defined(__GLIBC__)
__attribute__((tls_model("initial-exec")))
#endif
__thread ThreadCalls* t_host_calls = nullptr;

namespace {

// Gives this thread's record back when the thread ends.
struct RecordReturn {
  ~RecordReturn() {
    if (t_host_calls == nullptr) return;
    t_host_calls->in_use.store(false, std::memory_order_release);
    t_host_calls = nullptr;
  }
};
thread_local RecordReturn t_record_return;

void InspectFrame(const ThreadCalls& calls, HostCallFrame& frame, int64_t now, int64_t bound) {
  const uint32_t serial = frame.serial.load(std::memory_order_acquire);
  if ((serial & 1u) != 0 || frame.reported.load(std::memory_order_relaxed) == serial) return;
  const void* module = frame.module.load(std::memory_order_relaxed);
  const auto held = static_cast<LockSet>(frame.held.load(std::memory_order_relaxed));
  const char* call = frame.call.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (frame.serial.load(std::memory_order_relaxed) != serial || held == kNoLock) return;
  if (frame.seen.load(std::memory_order_relaxed) != serial) {
    frame.first_seen_ns.store(now, std::memory_order_relaxed);
    frame.seen.store(serial, std::memory_order_release);
    return;
  }
  const int64_t age = now - frame.first_seen_ns.load(std::memory_order_relaxed);
  if (age <= bound) return;
  frame.reported.store(serial, std::memory_order_relaxed);
  ReportStuckCall(module, held, call, age, calls.thread_id);
}

void LookOnce(int64_t bound) {
  Registry& registry = TheRegistry();
  const int64_t now = g_coarse_now.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(registry.mutex);  // records
  for (ThreadCalls* calls : registry.records) {
    if (!calls->in_use.load(std::memory_order_acquire)) continue;
    const int depth = calls->depth.load(std::memory_order_acquire);
    for (int i = 0; i < depth && i < kMaxHostCallDepth; ++i) {
      InspectFrame(*calls, calls->frames[i], now, bound);
    }
  }
}

[[noreturn]] void Watch() {
  prctl(PR_SET_NAME, "zelk-checks", 0, 0, 0);
  const int64_t bound = StuckBoundNanos();
  int64_t look = bound / kLooksPerBound;
  if (look > kLongestLookNanos) look = kLongestLookNanos;
  if (look < 1'000'000) look = 1'000'000;
  const timespec pause{static_cast<time_t>(look / 1'000'000'000),
                       static_cast<long>(look % 1'000'000'000)};
  for (;;) {
    nanosleep(&pause, nullptr);
    g_coarse_now.store(NowNanos(), std::memory_order_relaxed);
    LookOnce(bound);
  }
}

// A pthread rather than a std::thread: the library exports nothing outside its namespace, and
// std::thread's state type would be exported as a template instance.
void* RunWatch(void* /*unused*/) { Watch(); }

void StartWatchdog() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t watchdog;
  if (pthread_create(&watchdog, &attributes, RunWatch, nullptr) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "the watchdog thread cannot start: host calls stuck under a module lock "
                        "go unreported");
  }
  pthread_attr_destroy(&attributes);
}

ThreadCalls* TakeRecord() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);  // records, watchdog_started
  if (!registry.watchdog_started) {
    registry.watchdog_started = true;
    g_coarse_now.store(NowNanos(), std::memory_order_relaxed);
    StartWatchdog();
  }
  for (ThreadCalls* calls : registry.records) {
    bool free = false;
    if (calls->in_use.compare_exchange_strong(free, true)) return calls;
  }
  auto* calls = new ThreadCalls();
  calls->in_use.store(true);
  registry.records.push_back(calls);
  return calls;
}

}  // namespace

int64_t StuckBoundNanos() {
  static const int64_t bound = [] {
    // Read once, before any thread of the checks runs.
    const char* text = std::getenv("ZELK_CHECKS_STUCK_MS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr || *text == '\0') return kDefaultStuckBoundNanos;
    const long long ms = std::strtoll(text, nullptr, 10);
    return ms > 0 ? static_cast<int64_t>(ms) * 1'000'000 : kDefaultStuckBoundNanos;
  }();
  return bound;
}

ThreadCalls& TakeThisThreadCalls() {
  ThreadCalls* calls = TakeRecord();
  calls->thread_id = static_cast<long>(gettid());
  calls->depth.store(0, std::memory_order_relaxed);
  (void)&t_record_return;  // registers its destructor with this thread
  t_host_calls = calls;
  return *calls;
}

int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void DescribeThread(long thread_id, char* text, size_t size) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", thread_id);
  char name[32] = {};
  if (std::FILE* comm = std::fopen(path, "re"); comm != nullptr) {
    if (std::fgets(name, sizeof(name), comm) == nullptr) name[0] = '\0';
    std::fclose(comm);
  }
  name[std::strcspn(name, "\n")] = '\0';
  std::snprintf(text, size, "thread %ld \"%s\"", thread_id, name);
}

}  // namespace zelk::recorder::checks
