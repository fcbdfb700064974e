#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "recorder/interfaces/IPostProcCameraContext.h"
#include "tests/stress/BufferAccount.h"

namespace zelk::stress {

// A lean threaded camera for one module. Accepted requests are queued and served by camera
// threads, never inside SubmitReprocRequest: fetch the input (fetches follow submission order,
// as a camera's do), then give it back and deliver the output in an order drawn from a seeded
// generator. Output callbacks run one at a time under
// the output gate, which the driver also holds across Create and Delete, so none is in flight
// while the module is configured or torn down. Deleting a stream drops its queued requests and
// waits for its callbacks in progress; a request whose stream has gone is dropped, and its
// output discarded.
//
// Lock order: output gate or fetch order, then the module's locks, then lock_, then the
// account's lock. No host lock is held while a module callback runs, except the output gate
// and the fetch order.
class ThreadedCameraHost : public recorder::IPostProcCameraContext {
 public:
  ThreadedCameraHost(BufferAccount& account, uint32_t seed, int camera_threads);
  ~ThreadedCameraHost() override;
  ThreadedCameraHost(const ThreadedCameraHost&) = delete;
  ThreadedCameraHost& operator=(const ThreadedCameraHost&) = delete;

  int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) override;
  int32_t CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                   uint32_t output_arg, int32_t* stream_id) override
      EXCLUDES(lock_);
  int32_t CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override EXCLUDES(lock_);
  int32_t SubmitReprocRequest(const recorder::ReprocRequest* request, int32_t flags,
                              int64_t* out_value) override EXCLUDES(lock_);
  int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) override EXCLUDES(lock_);

  // Held by the driver across Create and Delete.
  android::Mutex& OutputGate() RETURN_CAPABILITY(output_gate_) { return output_gate_; }
  // The output stream created last, or -1.
  int32_t LastOutputStream() const EXCLUDES(lock_);
  // Output callbacks that have returned since construction.
  uint64_t OutputCallbacks() const EXCLUDES(lock_);
  void WaitForOutputCallbacks(uint64_t count) EXCLUDES(lock_);
  // Until no request is queued or being served.
  void WaitIdle() EXCLUDES(lock_);
  // While held, the camera takes no request and fetches nothing: accepted requests wait.
  void HoldFetches(bool hold) EXCLUDES(lock_);
  // The next DeleteReprocStream fails and deletes nothing: the camera keeps its requests.
  void FailNextDeletion() EXCLUDES(lock_);

  struct Counters {
    std::atomic<uint64_t> submitted{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> flushed{0};    // queued requests dropped when their stream went
    std::atomic<uint64_t> abandoned{0};  // requests in service whose stream went
    std::atomic<uint64_t> served{0};
    std::atomic<uint64_t> output_callbacks{0};
    // Fetches whose buffer is not the frame of the request being served.
    std::atomic<uint64_t> mismatched_fetches{0};
    std::atomic<uint64_t> bad_calls{0};  // calls outside the contract
    std::atomic<uint64_t> failed_deletions{0};
  };
  const Counters& counters() const { return counters_; }
  void Print(std::FILE* out) const;

 private:
  enum class Kind { kInput, kOutput };
  struct Stream {
    Kind kind = Kind::kInput;
    bool alive = true;
    uint32_t active_callbacks = 0;
    recorder::InputBufferCallback fetch;
    recorder::InputBufferCallback give_back;
    recorder::ReprocessOutputCallback deliver;
  };
  struct Request {
    int64_t timestamp = 0;  // of the result the module sent
    int32_t input_stream = -1;
    int32_t output_stream = -1;
  };
  enum class Callback { kFetch, kGiveBack, kDeliver };

  void CameraLoop(int index) EXCLUDES(fetch_order_, lock_);
  // Takes the oldest request and fetches its input, in submission order. False when stopping.
  bool TakeAndFetch(Request* request, zelk::StreamBuffer* input, bool* fetched)
      EXCLUDES(fetch_order_, lock_);
  void Serve(const Request& request, const zelk::StreamBuffer& input, std::mt19937& random)
      EXCLUDES(lock_, output_gate_);
  void GiveBack(const Request& request, zelk::StreamBuffer input) EXCLUDES(lock_);
  void Deliver(const Request& request, const zelk::StreamBuffer& output)
      EXCLUDES(lock_, output_gate_);
  // Runs one callback of a live stream outside lock_; false if the stream has gone.
  bool Call(int32_t stream_id, Callback callback, zelk::StreamBuffer& buffer) EXCLUDES(lock_);
  bool Alive(int32_t stream_id, Kind kind) const REQUIRES(lock_);

  BufferAccount& account_;
  Counters counters_;
  // No output callback of the module runs while this is held: the camera holds it across each
  // one, so they arrive one at a time, and the driver across Create and Delete.
  android::Mutex output_gate_ ACQUIRED_BEFORE(lock_);
  // Held from taking a request off the queue until its input is fetched, so fetches follow
  // submission order whichever camera thread serves.
  android::Mutex fetch_order_ ACQUIRED_BEFORE(lock_);
  // Guards the streams, the request queue and the service state.
  mutable android::Mutex lock_;
  // Broadcast on every change of what lock_ guards.
  mutable android::Condition changed_;
  std::map<int32_t, Stream> streams_ GUARDED_BY(lock_);
  std::deque<Request> requests_ GUARDED_BY(lock_);
  uint32_t in_service_ GUARDED_BY(lock_) = 0;
  uint64_t output_callbacks_ GUARDED_BY(lock_) = 0;
  int32_t next_stream_id_ GUARDED_BY(lock_) = 100;
  int32_t last_output_stream_ GUARDED_BY(lock_) = -1;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool holding_fetches_ GUARDED_BY(lock_) = false;
  bool fail_next_deletion_ GUARDED_BY(lock_) = false;
  const uint32_t seed_;
  std::vector<std::thread> cameras_;
};

}  // namespace zelk::stress
