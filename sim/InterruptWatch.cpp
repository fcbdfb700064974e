#include "sim/InterruptWatch.h"

#include <signal.h>
#include <unistd.h>

#include "sim/Scenario.h"

namespace zelk::sim {

namespace {

constexpr char kSecondSignal[] = "\nzelk-reprocess-sim: interrupted again; leaving at once\n";

}  // namespace

InterruptWatch::InterruptWatch(StopRequest& stop) : stop_(stop) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] { Run(); });
}

InterruptWatch::~InterruptWatch() {
  closing_ = true;
  pthread_kill(thread_.native_handle(), SIGTERM);  // taken by the thread's sigwait, not delivered
  thread_.join();
}

void InterruptWatch::Run() {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals_, &signal) != 0) continue;
    if (closing_) return;
    if (stop_.Requested()) {
      // The run is winding down too slowly for the user: the summary and the timeline go.
      const ssize_t ignored = write(STDERR_FILENO, kSecondSignal, sizeof(kSecondSignal) - 1);
      static_cast<void>(ignored);
      _exit(kInterrupted);
    }
    stop_.Request(signal);
  }
}

}  // namespace zelk::sim
