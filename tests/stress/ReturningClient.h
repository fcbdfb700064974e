#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "recorder/interfaces/ICameraModule.h"
#include "recorder/interfaces/IReprocessCallbacks.h"
#include "tests/stress/BufferAccount.h"

namespace zelk::stress {

// The module's client: each delivered output goes to one of its own return threads, picked
// at random, which hands it back with ReturnBuff. DeliverBuffers itself only queues.
//
// Holds a plain pointer to the module (the module holds the client). Stop() before the module
// goes.
class ReturningClient : public recorder::IReprocessCallbacks {
 public:
  ReturningClient(BufferAccount& account, recorder::ICameraModule* module, uint32_t seed,
                  int return_threads);
  ~ReturningClient() override;

  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override EXCLUDES(lock_);
  android::status_t NotifyValue(int32_t value) override;
  void SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& callbacks) override;
  void ClearCallbacks() override;

  // Until every output delivered so far has been returned.
  void WaitAllReturned() EXCLUDES(lock_);
  // Returns what is still queued, then joins the return threads.
  void Stop() EXCLUDES(lock_);
  uint64_t ReturnFailures() const { return return_failures_.load(); }

 private:
  void ReturnLoop(size_t index) EXCLUDES(lock_);

  BufferAccount& account_;
  recorder::ICameraModule* const module_;
  std::atomic<uint64_t> return_failures_{0};
  // Guards the queues and the counts.
  android::Mutex lock_;
  // Broadcast on every change of what lock_ guards.
  android::Condition changed_;
  std::vector<std::deque<zelk::StreamBuffer>> queues_ GUARDED_BY(lock_);
  uint64_t in_hand_ GUARDED_BY(lock_) = 0;  // delivered, not yet returned
  bool stopping_ GUARDED_BY(lock_) = false;
  std::mt19937 random_ GUARDED_BY(lock_);
  std::vector<std::thread> threads_;
};

}  // namespace zelk::stress
