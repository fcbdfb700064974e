#pragma once

// The host calls each thread is inside, as the module made them, and the watchdog that reports
// one that stays stuck under a module lock. A thread's record is its own to write; the watchdog
// only reads it, so a call costs a few plain stores and no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "recorder/checks/HookKinds.h"

namespace zelk::recorder::checks {

// One host call in progress.
struct HostCallFrame {
  std::atomic<const void*> module{nullptr};
  std::atomic<uint32_t> held{0};
  std::atomic<const char*> call{nullptr};
  // Written by the watchdog: the serial of the call it saw first at `first_seen_ns`. A call is
  // timed from there, so a watchdog that did not run for a while never makes a call look long.
  std::atomic<uint32_t> seen{0};
  std::atomic<int64_t> first_seen_ns{0};
  // Odd while the thread writes the frame; a new value for each call.
  std::atomic<uint32_t> serial{0};
  // The serial of the call the watchdog reported as stuck.
  std::atomic<uint32_t> reported{0};
};

inline constexpr int kMaxHostCallDepth = 8;

// The host calls of one thread, innermost last. Calls nested deeper than kMaxHostCallDepth are
// counted in `depth` but not kept.
struct ThreadCalls {
  HostCallFrame frames[kMaxHostCallDepth];
  std::atomic<int> depth{0};
  long thread_id = 0;
  std::atomic<bool> in_use{false};
};

// This thread's record once it has made a host call. In the static TLS area on glibc, so that
// the module's hooks reach it with a load, without a call; a plain __thread pointer, since an
// extern thread_local makes every reader test for a dynamic initialiser first.
#if defined(__GLIBC__)
__attribute__((tls_model("initial-exec")))
#endif
extern __thread ThreadCalls* t_host_calls;

// Takes a record for this thread (and starts the watchdog with the first one).
ThreadCalls& TakeThisThreadCalls() __attribute__((noinline));
// This thread's record, taken on first use.
inline ThreadCalls& ThisThreadCalls() {
  ThreadCalls* calls = t_host_calls;
  return calls != nullptr ? *calls : TakeThisThreadCalls();
}
// This thread's record, or null if it has made no call yet.
inline ThreadCalls* ThisThreadCallsIfAny() { return t_host_calls; }
// Whether this thread is inside a host call that some module made.
inline bool ThisThreadIsInsideAHostCall() {
  const ThreadCalls* calls = t_host_calls;
  return calls != nullptr && calls->depth.load(std::memory_order_relaxed) != 0;
}

// The monotonic clock, coarse: enough against bounds of a quarter second and more.
int64_t NowNanos();
// The time of the watchdog's last look (0 before the watchdog starts): a clock of the
// watchdog's step that costs a load.
extern std::atomic<int64_t> g_coarse_now;
inline int64_t WatchdogNowNanos() { return g_coarse_now.load(std::memory_order_relaxed); }
// A host call's start and length are read from the watchdog's last look, which it takes at
// least this often: no clock is read on the module's path.
inline constexpr int64_t kClockStepNanos = 25'000'000;

// Writes a frame for the call, as few plain stores as the watchdog's reading allows.
inline void PushHostCall(ThreadCalls& calls, const void* module, LockSet held, const char* call) {
  const int depth = calls.depth.load(std::memory_order_relaxed);
  if (depth < kMaxHostCallDepth) {
    HostCallFrame& frame = calls.frames[depth];
    const uint32_t serial = frame.serial.load(std::memory_order_relaxed);
    frame.serial.store(serial + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    frame.module.store(module, std::memory_order_relaxed);
    frame.held.store(held, std::memory_order_relaxed);
    frame.call.store(call, std::memory_order_relaxed);
    frame.serial.store(serial + 2, std::memory_order_release);
  }
  calls.depth.store(depth + 1, std::memory_order_release);
}

// Pops the innermost call. Its frame if the watchdog saw the call in progress, else null: only
// a call it saw can have been long or reported stuck, so the usual call costs a load and a
// store of the depth and two loads of the frame.
inline const HostCallFrame* PopHostCall(ThreadCalls& calls) {
  const int depth = calls.depth.load(std::memory_order_relaxed);
  if (depth == 0) return nullptr;
  calls.depth.store(depth - 1, std::memory_order_release);
  if (depth - 1 >= kMaxHostCallDepth) return nullptr;
  const HostCallFrame& frame = calls.frames[depth - 1];
  // The watchdog marks a call reported only after it has seen it.
  const bool seen =
      frame.seen.load(std::memory_order_acquire) == frame.serial.load(std::memory_order_relaxed);
  return seen ? &frame : nullptr;
}

// What a popped call was, and how long it took: a call the watchdog saw is timed from that look.
struct EndedCall {
  const void* module;
  LockSet held;
  const char* call;
  int64_t elapsed_ns;
  bool reported_stuck;
};
inline EndedCall EndedCallOf(const HostCallFrame& frame) {
  const uint32_t serial = frame.serial.load(std::memory_order_relaxed);
  return EndedCall{frame.module.load(std::memory_order_relaxed),
                   static_cast<LockSet>(frame.held.load(std::memory_order_relaxed)),
                   frame.call.load(std::memory_order_relaxed),
                   g_coarse_now.load(std::memory_order_relaxed) -
                       frame.first_seen_ns.load(std::memory_order_relaxed),
                   frame.reported.load(std::memory_order_relaxed) == serial};
}

// How long a call under a module lock may run before the watchdog reports it: 1 s, or the
// milliseconds in ZELK_CHECKS_STUCK_MS.
int64_t StuckBoundNanos();
// Reports a call stuck for `elapsed_ns` so far; run on the watchdog's thread (HostChecks.cpp).
void ReportStuckCall(const void* module, LockSet held, const char* call, int64_t elapsed_ns,
                     long thread_id);

// "thread 4711 \"camera-output\"" of the thread with `thread_id`, into `text`.
void DescribeThread(long thread_id, char* text, size_t size);

}  // namespace zelk::recorder::checks
