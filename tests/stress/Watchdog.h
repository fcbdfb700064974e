#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace zelk::stress {

// Names the calling thread in the hang report for as long as the object lives. Every worker
// thread of a stress run creates one first thing.
class ThreadName {
 public:
  explicit ThreadName(const char* name);
  ~ThreadName();
  ThreadName(const ThreadName&) = delete;
  ThreadName& operator=(const ThreadName&) = delete;
};

// Records where the calling thread is about to block (a string with static storage) and counts
// as progress. A thread without a ThreadName only counts.
void Where(const char* where);

// Fails the process when nothing makes progress for `timeout`: prints every named thread with
// the step it last announced, then what `report` prints, then aborts, so a deadlock shows up as
// a failed test that says where each thread waits. `report` must take no lock that a hung thread
// may hold: it reads atomic counters only.
class Watchdog {
 public:
  using Report = std::function<void(std::FILE*)>;

  Watchdog(std::chrono::seconds timeout, Report report);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // ZELK_STRESS_WATCHDOG_SECONDS, or 60 s: generous enough for the slowest sanitizer build.
  static std::chrono::seconds TimeoutFromEnvironment();

 private:
  void Run();
  [[noreturn]] void Fire(std::chrono::seconds stalled) const;

  const std::chrono::seconds timeout_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace zelk::stress
