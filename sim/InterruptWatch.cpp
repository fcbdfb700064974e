#include "sim/InterruptWatch.h"

#include <signal.h>
#include <unistd.h>

#include "sim/Scenario.h"

namespace zelk::sim {

namespace {

// How often the watch looks whether it should end.
constexpr timespec kPoll{0, 50'000'000};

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
  thread_.join();
}

void InterruptWatch::Run() {
  while (!closing_) {
    const int signal = sigtimedwait(&signals_, nullptr, &kPoll);
    if (signal <= 0) continue;  // the poll ran out, or another signal broke in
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
