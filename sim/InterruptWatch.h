#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "sim/StopRequest.h"

namespace zelk::sim {

// Turns SIGINT and SIGTERM into a StopRequest. It blocks both signals in the constructing
// thread, so construct it before any other thread starts: every thread inherits the mask, and
// the signals reach only its own thread, which takes them with sigtimedwait. So no code of the
// run ever runs inside a signal handler. A second signal, while the run is still winding down,
// ends the process at once with kInterrupted.
class InterruptWatch {
 public:
  explicit InterruptWatch(StopRequest& stop);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void Run();

  StopRequest& stop_;
  sigset_t signals_{};
  std::atomic<bool> closing_{false};  // set by the destructor; the thread ends at its next poll
  std::thread thread_;
};

}  // namespace zelk::sim
