#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder/interfaces/ICameraModule.h"
#include "recorder/interfaces/IReprocessCallbacks.h"
#include "sim/HostServices.h"
#include "sim/client/OutputWriter.h"

namespace zelk::sim {

// The recorder service's client of the module, registered with SetCallbacks. DeliverBuffers
// only queues the output; the client's own thread keeps or writes the picture and gives the
// buffer back through ReturnBuff. With `at_once`, DeliverBuffers does that itself, so that
// the output is back before the delivery returns, and then runs the host's hook for a
// give-back, still inside the delivery. Reference counted: hold it in an android::sp.
class SimClient : public recorder::IReprocessCallbacks {
 public:
  SimClient(HostServices services, OutputWriter writer, bool at_once = false);
  ~SimClient() override;

  // The module to return the outputs to. It must outlive Stop().
  void Attach(recorder::ICameraModule* module);
  // With `at_once`: what the host does each time the client has given an output back, from
  // inside DeliverBuffers. Set before the client is registered.
  void AfterEachGiveBack(std::function<void()> hook);

  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  android::status_t NotifyValue(int32_t value) override;
  // A client registers with a module; it holds no callbacks of its own.
  void SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& callbacks) override;
  void ClearCallbacks() override;

  // The next DeliverBuffers holds the delivery for a while (a host that calls Delete then
  // overlaps it); WaitUntilHolding waits until it does, false on timeout.
  void HoldNextDelivery();
  bool WaitUntilHolding(std::chrono::milliseconds timeout);
  // Waits until every output received so far has been given back; false on timeout.
  bool WaitUntilReturned(std::chrono::milliseconds timeout);
  // Gives back what is still queued, then ends the client's thread. Idempotent.
  void Stop();
  std::vector<std::string> WrittenFiles() const;

 private:
  void Run();
  // DeliverBuffers but for the account's note at its end.
  void Receive(const zelk::StreamBuffer& input, const zelk::StreamBuffer& output);
  void Handle(const zelk::StreamBuffer& output);
  void HoldIfAsked();

  const HostServices services_;
  const OutputWriter writer_;
  const bool at_once_;
  std::function<void()> after_give_back_;  // set before any delivery
  std::atomic<recorder::ICameraModule*> module_{nullptr};
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<zelk::StreamBuffer> queue_;  // guarded by mutex_
  uint64_t received_ = 0;                 // guarded by mutex_
  uint64_t handled_ = 0;                  // guarded by mutex_
  bool stopping_ = false;                 // guarded by mutex_
  bool hold_next_ = false;                // guarded by mutex_
  bool holding_ = false;                  // guarded by mutex_
  std::vector<std::string> written_;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace zelk::sim
