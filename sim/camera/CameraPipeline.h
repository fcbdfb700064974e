#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/StreamBuffer.h"
#include "sim/HostServices.h"
#include "sim/StopRequest.h"
#include "sim/camera/BlockingQueue.h"
#include "sim/camera/StreamRegistry.h"
#include "sim/processing/Reprocessor.h"

namespace zelk::sim {

// A reprocess request the camera accepted: its own copy of what the module submitted.
struct AcceptedRequest {
  uint64_t number = 0;
  android::CameraMetadata metadata;
  int64_t timestamp = 0;  // the sensor timestamp in the metadata: the request's frame
  int32_t input_stream = 0;
  int32_t output_stream = 0;
  int64_t submitted_us = 0;
};

// How the camera serves requests.
struct CameraConfig {
  uint32_t threads = 1;      // "camera-isp" threads, each serving one request at a time
  uint32_t queue_limit = 0;  // requests the camera holds at most; 0: no limit
  // Each request's outputs are delivered before its input is given back (if that comes after)
  // or the next request is taken, so that the camera's threads never overlap.
  bool lockstep = false;
};

// The camera's threads. Each "camera-isp" thread takes the next accepted request, fetches its
// input through get_input_buffer_cb, reprocesses it, and gives the input back through
// return_input_buffer_cb, before or after it passes the output on (at random, seeded). The
// fetches follow submission order, whatever the number of threads. "camera-output" delivers
// the outputs through reprocess_cb, one at a time. No lock of the camera's is held while it
// calls the module, but for the fetch order and the delivery gate (see below), which nothing
// the module calls back takes.
class CameraPipeline {
 public:
  CameraPipeline(StreamRegistry& streams, HostServices services, uint64_t seed,
                 CameraConfig config);
  ~CameraPipeline();
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;

  // Takes the request, or refuses it at once when the camera holds its limit. Never blocks.
  bool TryAccept(AcceptedRequest request);
  // Drops the requests not yet taken that use `stream_id`; returns how many.
  size_t CancelForStream(int32_t stream_id);

  // Waits until every accepted request is over (delivered, lost or cancelled). Gives up,
  // returning false, when nothing has finished for `stall`, or once `stop` is requested.
  bool WaitUntilIdle(std::chrono::milliseconds stall, const StopRequest* stop = nullptr);
  uint64_t CompletedOutputs() const;
  // Waits until more than `outputs` outputs have been through reprocess_cb, each call
  // returned; false after `timeout`.
  bool WaitUntilCompletedPast(uint64_t outputs, std::chrono::milliseconds timeout);
  // Waits until the camera has nothing accepted, in hand or to deliver; false on timeout.
  bool Settle(std::chrono::milliseconds timeout);
  // Takes no more requests and waits until the work in hand is delivered; false on timeout.
  bool Halt(std::chrono::milliseconds timeout);
  // Takes requests again after Halt.
  void Resume();
  // Runs `change` while no output is being delivered: a client registers and leaves only
  // apart from delivery.
  template <typename Change>
  void ApartFromDelivery(Change change) {
    std::lock_guard<std::mutex> gate(delivery_gate_);  // no reprocess_cb runs meanwhile
    change();
  }
  // Ends the threads; requests still queued are never served.
  void Stop();
  // Called at the start of each SubmitReprocRequest. With the fault concurrent_outputs, an
  // output's Start submits the next request from inside its reprocess_cb: the copy waiting to
  // be delivered at the same time goes now, and the submission waits a little, so that the
  // two callbacks surely overlap.
  void InsideSubmission();

 private:
  struct PendingOutput {
    int32_t output_stream = 0;
    zelk::StreamBuffer buffer{};
    bool ends_request = false;  // the last output of its request (a duplicate comes first)
    // With the fault concurrent_outputs: a copy delivered at the same time, on a second thread.
    std::optional<zelk::StreamBuffer> concurrent_copy;
  };

  void RunIsp(uint64_t seed);
  void RunOutput();
  // Takes the next request and fetches its input; false once the camera stops.
  bool TakeNext(AcceptedRequest* request, zelk::StreamBuffer* input, bool* fetched);
  void Serve(const AcceptedRequest& request, zelk::StreamBuffer& input, std::mt19937_64& rng);
  // The output record for `request`, with its image in the store unless the input was empty.
  zelk::StreamBuffer Reprocess(const AcceptedRequest& request, const zelk::StreamBuffer& input);
  // A second output with the image of `output` and an id of its own, accounted as an
  // injected duplicate.
  zelk::StreamBuffer CopyOutput(const AcceptedRequest& request, const zelk::StreamBuffer& output);
  void PassOn(const AcceptedRequest& request, const zelk::StreamBuffer& output);
  void GiveBack(int32_t input_stream, zelk::StreamBuffer& input);
  void Deliver(const PendingOutput& output);
  // Delivers the output and its concurrent copy from two threads at once, without the gate.
  void DeliverAtOnce(const PendingOutput& output);
  // One output through reprocess_cb, releasing what a burst end dropped; false without its
  // stream.
  bool DeliverOne(int32_t output_stream, const zelk::StreamBuffer& buffer);
  // The camera is done with `count` requests: they leave its queue.
  void LeaveCamera(uint64_t count);
  // ... and they are over: nothing more of them will reach the module.
  void Finish(uint64_t count);

  StreamRegistry& streams_;
  const HostServices services_;
  const CameraConfig config_;
  BlockingQueue<AcceptedRequest> requests_;
  BlockingQueue<PendingOutput> outputs_;
  // Held from taking a request to the end of its input's fetch, so that the fetches follow
  // submission order with any number of threads.
  std::mutex fetch_order_;
  // Held across each reprocess_cb; ApartFromDelivery takes it.
  std::mutex delivery_gate_;
  mutable std::mutex progress_mutex_;  // guards the four counters below
  std::condition_variable progress_;
  uint64_t completed_ = 0;       // guarded by progress_mutex_; outputs through reprocess_cb
  uint64_t accepted_ = 0;        // guarded by progress_mutex_
  uint64_t finished_ = 0;        // guarded by progress_mutex_
  uint64_t in_camera_ = 0;       // guarded by progress_mutex_; accepted, output not yet on its way
  std::mutex concurrent_mutex_;  // guards the two flags below
  std::condition_variable concurrent_release_;
  bool concurrent_waiting_ = false;  // a copy waits to be delivered beside its output
  bool concurrent_released_ = false;
  std::vector<std::thread> isp_threads_;
  std::thread output_thread_;
};

}  // namespace zelk::sim
