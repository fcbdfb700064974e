/*
 * A one-way latch: the first request sets flag and signal under one mutex, then wakes the waiters;
 * nothing resets it.
 */
#include "sim/StopRequest.h"

namespace zelk::sim {

void StopRequest::Request(int signal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);  // stop_, signal_
    if (stop_) return;
    stop_ = true;
    signal_ = signal;
  }
  requested_.notify_all();
}

bool StopRequest::Requested() const {
  std::lock_guard<std::mutex> lock(mutex_);  // stop_
  return stop_;
}

int StopRequest::Signal() const {
  std::lock_guard<std::mutex> lock(mutex_);  // signal_
  return signal_;
}

bool StopRequest::WaitFor(std::chrono::microseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);  // stop_
  // The predicate is tested before sleeping, so an earlier request returns true at once and a
  // spurious wake-up keeps waiting.
  return requested_.wait_for(lock, timeout, [this] { return stop_; });
}

}  // namespace zelk::sim
