#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/StreamBuffer.h"
#include "sim/HostServices.h"
#include "sim/camera/BlockingQueue.h"
#include "sim/camera/StreamRegistry.h"
#include "sim/processing/Reprocessor.h"

namespace zelk::sim {

// A reprocess request the camera accepted: its own copy of what the module submitted.
struct AcceptedRequest {
  uint64_t number = 0;
  android::CameraMetadata metadata;
  int32_t input_stream = 0;
  int32_t output_stream = 0;
  int64_t submitted_us = 0;
};

// The camera's two threads. "camera-isp" takes each accepted request, fetches its input
// through get_input_buffer_cb, reprocesses it, and gives the input back through
// return_input_buffer_cb, before or after it passes the output on (at random, seeded).
// "camera-output" delivers the outputs through reprocess_cb, one at a time. Neither thread
// holds a lock of the camera while it calls the module.
class CameraPipeline {
 public:
  CameraPipeline(StreamRegistry& streams, HostServices services, uint64_t seed);
  ~CameraPipeline();
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;

  void Accept(AcceptedRequest request);
  // Drops the requests not yet taken that use `stream_id`; returns how many.
  size_t CancelForStream(int32_t stream_id);

  // Waits until `target` outputs have been through reprocess_cb. Gives up, returning false,
  // when no output has completed for `stall`.
  bool WaitForOutputs(uint64_t target, std::chrono::milliseconds stall);
  uint64_t CompletedOutputs() const;
  // Takes no more requests and waits until the work in hand is delivered; false on timeout.
  bool Halt(std::chrono::milliseconds timeout);
  // Ends both threads; requests still queued are never served.
  void Stop();

 private:
  struct PendingOutput {
    int32_t output_stream;
    zelk::StreamBuffer buffer;
  };

  void RunIsp();
  void RunOutput();
  void Serve(const AcceptedRequest& request);
  // The output record for `request`, with its image in the store unless the input was empty.
  zelk::StreamBuffer Reprocess(const AcceptedRequest& request, const zelk::StreamBuffer& input);
  void GiveBack(int32_t input_stream, zelk::StreamBuffer& input);
  void Deliver(const PendingOutput& output);

  StreamRegistry& streams_;
  const HostServices services_;
  BlockingQueue<AcceptedRequest> requests_;
  BlockingQueue<PendingOutput> outputs_;
  Reprocessor reprocessor_;            // camera-isp only
  std::mt19937_64 rng_;                // camera-isp only
  mutable std::mutex progress_mutex_;  // guards completed_
  std::condition_variable progress_;
  uint64_t completed_ = 0;  // guarded by progress_mutex_
  std::thread isp_thread_;
  std::thread output_thread_;
};

}  // namespace zelk::sim
