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

namespace zelk::recorder {
class ICameraModule;
}  // namespace zelk::recorder

namespace zelk::sim {

// A reprocess request the camera accepted: its own copy of what the module submitted.
struct AcceptedRequest {
  uint64_t number = 0;
  android::CameraMetadata metadata;
  int64_t timestamp = 0;  // the sensor timestamp in the metadata: the request's frame
  int32_t input_stream = 0;
  int32_t output_stream = 0;
  int64_t submitted_us = 0;
  // Another user's request: it holds a slot of the camera for a while and never reaches the
  // module.
  bool other_user = false;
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
// the module calls back takes. A camera that refused a request of the module while nothing of
// the module was in it calls the module's Start on its "camera-resume" thread once it has room
// again: no output would come to carry the module's burst on.
class CameraPipeline {
 public:
  CameraPipeline(StreamRegistry& streams, HostServices services, uint64_t seed,
                 CameraConfig config);
  ~CameraPipeline();
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;

  // Takes the request, or refuses it at once when the camera holds its limit. Never blocks.
  bool TryAccept(AcceptedRequest request);
  // The module whose refused bursts the camera starts again; null: none. Set it before the
  // module submits, and keep the module alive until Stop.
  void ResumeRefusedBurstsOf(recorder::ICameraModule* module);
  // Another user's requests take every free slot (none on a camera without a limit), so that
  // the module's next request is refused; returns how many.
  uint32_t FillWithOtherUsersRequests();
  // Drops the requests not yet taken that use `stream_id`; returns how many.
  size_t CancelForStream(int32_t stream_id);

  // Waits until every accepted request is over (delivered, lost or cancelled) and no Start is
  // owed to the module. Gives up, returning false, when nothing has finished for `stall`, or
  // once `stop` is requested.
  bool WaitUntilIdle(std::chrono::milliseconds stall, const StopRequest* stop = nullptr);
  uint64_t CompletedOutputs() const;
  // Waits until more than `outputs` outputs have been through reprocess_cb, each call
  // returned; false after `timeout`.
  bool WaitUntilCompletedPast(uint64_t outputs, std::chrono::milliseconds timeout);
  // Waits until the camera has nothing accepted, in hand or to deliver; false on timeout.
  bool Settle(std::chrono::milliseconds timeout);
  // Takes no more requests and waits until the work in hand is delivered; false on timeout.
  // A Start owed to the module until then is dropped: the Delete that follows a halt drops its
  // frames. One owed while halted is made after Resume.
  bool Halt(std::chrono::milliseconds timeout);
  // Takes requests, and starts refused bursts, again after Halt.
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
  void RunResume();
  // A Start is owed to the module, and the camera has room and nothing of the module's
  // unfinished.
  bool StartDue() const;  // requires progress_mutex_
  void StartRefusedBurst(recorder::ICameraModule& module);
  // Takes the next request and fetches its input; false once the camera stops.
  bool TakeNext(AcceptedRequest* request, zelk::StreamBuffer* input, bool* fetched);
  void Serve(const AcceptedRequest& request, zelk::StreamBuffer& input, std::mt19937_64& rng);
  // Serves another user's request: it takes a camera thread for a while, then leaves.
  void ServeOtherUser();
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
  mutable std::mutex progress_mutex_;  // guards the counters below
  std::condition_variable progress_;
  uint64_t completed_ = 0;        // guarded by progress_mutex_; outputs through reprocess_cb
  uint64_t accepted_ = 0;         // guarded by progress_mutex_
  uint64_t finished_ = 0;         // guarded by progress_mutex_
  uint64_t in_camera_ = 0;        // guarded by progress_mutex_; accepted, output not yet on its way
  uint64_t other_in_camera_ = 0;  // guarded by progress_mutex_; other users' among in_camera_
  recorder::ICameraModule* resumed_module_ = nullptr;  // guarded by progress_mutex_
  bool start_owed_ = false;      // guarded by progress_mutex_; refused with none of the module's in
  bool resuming_ = true;         // guarded by progress_mutex_; false while halted
  bool starting_ = false;        // guarded by progress_mutex_; the resume thread is in Start
  bool stopping_ = false;        // guarded by progress_mutex_
  std::mutex concurrent_mutex_;  // guards the two flags below
  std::condition_variable concurrent_release_;
  bool concurrent_waiting_ = false;  // a copy waits to be delivered beside its output
  bool concurrent_released_ = false;
  std::vector<std::thread> isp_threads_;
  std::thread output_thread_;
  std::thread resume_thread_;
};

}  // namespace zelk::sim
