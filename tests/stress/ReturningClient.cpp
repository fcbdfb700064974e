/*
 * Each delivered output travels from DeliverBuffers through one of several queues to the
 * ReturnLoop that owns that queue, which passes it to ReturnBuff. One mutex and one condition
 * serve all the queues, and in_hand_ counts outputs from delivery until ReturnBuff has come back.
 * WaitAllReturned sleeps on that count, while Stop lets each loop drain its queue before joining
 * it.
 */
#include "tests/stress/ReturningClient.h"

#include "tests/stress/Watchdog.h"

namespace zelk::stress {

namespace {

constexpr const char* kReturnThreadNames[] = {"client return 0", "client return 1",
                                              "client return 2", "client return 3"};
constexpr size_t kMaxReturnThreads = 4;

}  // namespace

ReturningClient::ReturningClient(BufferAccount& account, recorder::ICameraModule* module,
                                 uint32_t seed, int return_threads)
    : account_(account), module_(module), random_(seed) {
  // Clamped to 1..4, the number of thread names: 0 gives 1 and 9 gives 4. Values below 1 are
  // tested before the cast, which would turn -1 into a huge size.
  const size_t threads = return_threads < 1 ? 1
                         : static_cast<size_t>(return_threads) > kMaxReturnThreads
                             ? kMaxReturnThreads
                             : static_cast<size_t>(return_threads);
  {
    // lock_ guards queues_.
    android::Mutex::Autolock lock(lock_);
    // Sized before a thread starts, because ReturnLoop indexes its queue at once and
    // DeliverBuffers divides by the size.
    queues_.resize(threads);
  }
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { ReturnLoop(i); });
}

ReturningClient::~ReturningClient() { Stop(); }

void ReturningClient::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  account_.OutputDelivered(input, output);
  // lock_ guards queues_, in_hand_ and random_.
  android::Mutex::Autolock lock(lock_);
  queues_[random_() % queues_.size()].push_back(output);
  ++in_hand_;
  // Wakes all waiters, since a single wake-up could land on a thread whose own queue is still
  // empty.
  changed_.broadcast();
}

android::status_t ReturningClient::NotifyValue(int32_t /*value*/) { return 0; }

void ReturningClient::SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& /*unused*/) {}

void ReturningClient::ClearCallbacks() {}

void ReturningClient::WaitAllReturned() {
  // lock_ guards in_hand_.
  android::Mutex::Autolock lock(lock_);
  Where("waiting for the client's returns");
  while (in_hand_ > 0) changed_.wait(lock_);
}

void ReturningClient::Stop() {
  {
    // lock_ guards stopping_.
    android::Mutex::Autolock lock(lock_);
    stopping_ = true;
    changed_.broadcast();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ReturningClient::ReturnLoop(size_t index) {
  ThreadName name(kReturnThreadNames[index]);
  for (;;) {
    zelk::StreamBuffer output{};
    {
      // lock_ guards queues_ and stopping_.
      android::Mutex::Autolock lock(lock_);
      Where("waiting for an output");
      while (!stopping_ && queues_[index].empty()) changed_.wait(lock_);
      // An empty queue here means stopping_ is set; a stopping thread with outputs left keeps
      // returning them.
      if (queues_[index].empty()) return;
      output = queues_[index].front();
      queues_[index].pop_front();
    }
    Where("in ReturnBuff");
    if (module_->ReturnBuff(output) != 0) return_failures_.fetch_add(1);
    // lock_ guards in_hand_.
    android::Mutex::Autolock lock(lock_);
    // Lowered only after ReturnBuff, so WaitAllReturned also covers outputs already popped.
    --in_hand_;
    changed_.broadcast();
  }
}

}  // namespace zelk::stress
