/*
 * Keeps a process-wide table of named threads and a progress counter, and aborts the process once
 * the counter stands still for the timeout. ThreadName claims a slot and Where updates it through
 * t_slot, both with atomics alone, so they can be called with other locks held. The watchdog's own
 * thread polls the counter in Run, and Fire prints the table.
 */
#include "tests/stress/Watchdog.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

namespace zelk::stress {

namespace {

// One named thread. A slot is free while its name is null; a thread claims one with a
// compare-and-swap and frees it when its ThreadName goes.
struct Slot {
  std::atomic<const char*> name{nullptr};
  std::atomic<const char*> where{"(starting)"};
};

// With 128 names in use, a further thread gets no slot: its steps still count as progress, but the
// report omits it.
constexpr size_t kSlots = 128;
std::array<Slot, kSlots> g_slots;
std::atomic<uint64_t> g_progress{0};
thread_local Slot* t_slot = nullptr;

}  // namespace

// Only the pointer is stored, so the string must outlive the object.
ThreadName::ThreadName(const char* name) {
  for (Slot& slot : g_slots) {
    // Reset for each slot, because a failed exchange overwrites it with the name found there.
    const char* expected = nullptr;
    if (slot.name.compare_exchange_strong(expected, name)) {
      slot.where.store("(started)");
      t_slot = &slot;
      break;
    }
  }
  g_progress.fetch_add(1, std::memory_order_relaxed);
}

ThreadName::~ThreadName() {
  if (t_slot != nullptr) {
    t_slot->name.store(nullptr);
    t_slot = nullptr;
  }
  g_progress.fetch_add(1, std::memory_order_relaxed);
}

void Where(const char* where) {
  if (t_slot != nullptr) t_slot->where.store(where, std::memory_order_relaxed);
  g_progress.fetch_add(1, std::memory_order_relaxed);
}

// thread_ is declared last, so Run starts after the mutex, condition and flag it uses are
// initialised.
Watchdog::Watchdog(std::chrono::seconds timeout, Report report)
    : timeout_(timeout), report_(std::move(report)), thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
  {
    // mutex_ guards stopping_.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::chrono::seconds Watchdog::TimeoutFromEnvironment() {
  const char* value = std::getenv("ZELK_STRESS_WATCHDOG_SECONDS");
  // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to 60 s.
  if (value != nullptr && std::atoi(value) > 0) return std::chrono::seconds(std::atoi(value));
  return std::chrono::seconds(60);
}

void Watchdog::Run() {
  using Clock = std::chrono::steady_clock;
  uint64_t seen = g_progress.load();
  Clock::time_point last_progress = Clock::now();
  // mutex_ guards stopping_; the wait doubles as the polling interval.
  std::unique_lock<std::mutex> lock(mutex_);
  // True only when stopping; each 200 ms timeout runs the body, so a 60 s stall fires roughly 60
  // to 60.4 s after the last step.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) {
    const uint64_t now_seen = g_progress.load();
    const Clock::time_point now = Clock::now();
    if (now_seen != seen) {
      seen = now_seen;
      last_progress = now;
    } else if (now - last_progress >= timeout_) {
      Fire(std::chrono::duration_cast<std::chrono::seconds>(now - last_progress));
    }
  }
}

void Watchdog::Fire(std::chrono::seconds stalled) const {
  std::fprintf(stderr, "\n=== stress watchdog: no progress for %lld s; where each thread waits:\n",
               static_cast<long long>(stalled.count()));
  for (const Slot& slot : g_slots) {
    // Loaded once, so the null test and the print use the same pointer even if the thread frees
    // its slot in between.
    const char* name = slot.name.load();
    if (name != nullptr) std::fprintf(stderr, "  %-28s %s\n", name, slot.where.load());
  }
  std::fprintf(stderr, "=== progress counters:\n");
  if (report_) report_(stderr);
  std::fprintf(stderr, "=== aborting\n");
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelk::stress
