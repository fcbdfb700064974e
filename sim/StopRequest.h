#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelk::sim {

// A request to end a run early, made once from any thread and seen by the run's waits.
// Thread-safe.
class StopRequest {
 public:
  // Asks the run to stop; `signal` says why (the signal number, or 0). The first request wins.
  void Request(int signal);
  bool Requested() const;
  // The signal of the request, 0 if none.
  int Signal() const;
  // Waits up to `timeout` for a request; true once there is one.
  bool WaitFor(std::chrono::microseconds timeout) const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  mutable std::condition_variable requested_;
  bool stop_ = false;  // guarded by mutex_
  int signal_ = 0;     // guarded by mutex_
};

}  // namespace zelk::sim
