#include "sim/camera/CameraPipeline.h"

#include <system/camera_metadata.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "recorder/interfaces/ICameraModule.h"
#include "sim/camera/HostBuffer.h"
#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

constexpr int kDefaultJpegQuality = 95;
// How long a camera in lockstep waits for its outputs' delivery before it goes on regardless.
constexpr std::chrono::seconds kLockstepWait{60};
// With the fault concurrent_outputs: how long a copy waits for its output's submission, and
// how long that submission then waits while the copy goes into reprocess_cb.
constexpr std::chrono::milliseconds kConcurrentWait{100};
constexpr std::chrono::milliseconds kConcurrentOverlap{10};
// How long another user's request takes in the camera.
constexpr std::chrono::milliseconds kOtherUserService{20};

int JpegQualityOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_JPEG_QUALITY);
  return entry.count > 0 ? entry.data.u8[0] : kDefaultJpegQuality;
}

// Each camera thread has its own track: "camera-isp" alone, or numbered when there are more.
std::string IspThreadName(uint32_t index, uint32_t threads) {
  return threads == 1 ? "camera-isp" : "camera-isp-" + std::to_string(index + 1);
}

}  // namespace

CameraPipeline::CameraPipeline(StreamRegistry& streams, HostServices services, uint64_t seed,
                               CameraConfig config)
    : streams_(streams), services_(services), config_(config) {
  const uint32_t threads = config_.threads == 0 ? 1 : config_.threads;
  for (uint32_t i = 0; i < threads; ++i) {
    isp_threads_.emplace_back([this, i, threads, seed] {
      services_.trace.NameThread(IspThreadName(i, threads));
      RunIsp(seed + i);
    });
  }
  output_thread_ = std::thread([this] { RunOutput(); });
  resume_thread_ = std::thread([this] { RunResume(); });
}

CameraPipeline::~CameraPipeline() { Stop(); }

bool CameraPipeline::TryAccept(AcceptedRequest request) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // the counters, start_owed_
    if (config_.queue_limit > 0 && in_camera_ >= config_.queue_limit) {
      // With a request of the module still to be delivered, its output's Start carries the
      // burst on; with none, nothing would.
      if (in_camera_ == other_in_camera_ && resumed_module_ != nullptr) start_owed_ = true;
      return false;
    }
    ++in_camera_;
    ++accepted_;
    start_owed_ = false;
  }
  requests_.Push(std::move(request));
  return true;
}

void CameraPipeline::ResumeRefusedBurstsOf(recorder::ICameraModule* module) {
  std::lock_guard<std::mutex> lock(progress_mutex_);  // resumed_module_
  resumed_module_ = module;
}

bool CameraPipeline::StartDue() const {
  const bool room = config_.queue_limit == 0 || in_camera_ < config_.queue_limit;
  // Other users' requests leave and finish at once: the rest of the unfinished are the module's.
  const bool module_unfinished = accepted_ - finished_ > other_in_camera_;
  return start_owed_ && resuming_ && resumed_module_ != nullptr && room && !module_unfinished;
}

void CameraPipeline::RunResume() {
  bool named = false;  // the thread gets its track in the trace at its first Start
  std::unique_lock<std::mutex> lock(progress_mutex_);  // the counters and the flags
  for (;;) {
    progress_.wait(lock, [this] { return stopping_ || StartDue(); });
    if (stopping_) return;
    start_owed_ = false;
    starting_ = true;
    recorder::ICameraModule* module = resumed_module_;
    lock.unlock();
    if (!named) services_.trace.NameThread("camera-resume");
    named = true;
    // From the camera's own thread: the module may submit and call the host from here.
    StartRefusedBurst(*module);
    lock.lock();
    starting_ = false;
    progress_.notify_all();
  }
}

void CameraPipeline::StartRefusedBurst(recorder::ICameraModule& module) {
  TraceSpan span(services_.trace, "Start", kHostToModule);
  const int32_t status = module.Start();
  span.Arg("status", status);
  ++services_.stats.starts_after_refusal;
}

uint32_t CameraPipeline::FillWithOtherUsersRequests() {
  uint64_t free_slots = 0;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // the counters
    if (config_.queue_limit == 0 || in_camera_ >= config_.queue_limit) return 0;
    free_slots = config_.queue_limit - in_camera_;
    in_camera_ += free_slots;
    other_in_camera_ += free_slots;
    accepted_ += free_slots;
  }
  for (uint64_t i = 0; i < free_slots; ++i) {
    AcceptedRequest request;
    request.other_user = true;
    requests_.Push(std::move(request));
  }
  return static_cast<uint32_t>(free_slots);
}

size_t CameraPipeline::CancelForStream(int32_t stream_id) {
  const size_t cancelled =
      requests_
          .RemoveIf([stream_id](const AcceptedRequest& request) {
            return request.input_stream == stream_id || request.output_stream == stream_id;
          })
          .size();
  // Cancelled requests must go through both counts, or they would use up the queue limit for good
  // and keep finished_ from reaching accepted_.
  LeaveCamera(cancelled);
  Finish(cancelled);
  return cancelled;
}

bool CameraPipeline::WaitUntilIdle(std::chrono::milliseconds stall, const StopRequest* stop) {
  // A stop is looked for this often; the camera's progress wakes the wait at once.
  constexpr std::chrono::milliseconds kStopPoll{20};
  std::unique_lock<std::mutex> lock(progress_mutex_);  // finished_, accepted_
  uint64_t seen = finished_;
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    // A Start owed to the module is part of the work in hand: it submits the burst's rest.
    if (finished_ == accepted_ && !start_owed_ && !starting_) return true;
    if (stop != nullptr && stop->Requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (finished_ != seen) {
      seen = finished_;
      last_progress = now;
    }
    const auto left = last_progress + stall - now;
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    progress_.wait_for(lock, stop == nullptr ? left : std::min<decltype(left)>(left, kStopPoll));
  }
}

uint64_t CameraPipeline::CompletedOutputs() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);  // completed_
  return completed_;
}

bool CameraPipeline::WaitUntilCompletedPast(uint64_t outputs, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(progress_mutex_);  // completed_
  return progress_.wait_for(lock, timeout, [&] { return completed_ > outputs; });
}

bool CameraPipeline::Settle(std::chrono::milliseconds timeout) {
  // Once every accepted request is over, no new one can come but from the caller; the thread
  // that served the last one may still be giving its input back.
  return WaitUntilIdle(timeout) && requests_.WaitIdle(timeout) && outputs_.WaitIdle(timeout);
}

bool CameraPipeline::Halt(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(progress_mutex_);  // the flags
    resuming_ = false;
    start_owed_ = false;
    progress_.wait(lock, [this] { return !starting_; });
  }
  requests_.Hold();
  // The threads finish what they hold first, so every output they will make is queued then.
  return requests_.WaitIdle(timeout) && outputs_.WaitIdle(timeout);
}

void CameraPipeline::Resume() {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // resuming_
    resuming_ = true;
  }
  progress_.notify_all();  // a refusal while halted (a Create's, say) may be owed a Start now
  requests_.Release();
}

void CameraPipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // stopping_
    stopping_ = true;
  }
  progress_.notify_all();
  if (resume_thread_.joinable()) resume_thread_.join();
  requests_.Close();
  outputs_.Close();
  for (std::thread& thread : isp_threads_) {
    if (thread.joinable()) thread.join();
  }
  if (output_thread_.joinable()) output_thread_.join();
}

void CameraPipeline::LeaveCamera(uint64_t count) {
  std::lock_guard<std::mutex> lock(progress_mutex_);  // in_camera_
  in_camera_ -= count;
}

void CameraPipeline::Finish(uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // finished_
    finished_ += count;
  }
  progress_.notify_all();
}

void CameraPipeline::RunIsp(uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (;;) {
    AcceptedRequest request;
    zelk::StreamBuffer input{};
    bool fetched = false;
    if (!TakeNext(&request, &input, &fetched)) return;
    if (request.other_user) {
      ServeOtherUser();
    } else if (fetched) {
      Serve(request, input, rng);
    } else {
      ++services_.stats.requests_cancelled;
      LeaveCamera(1);
      Finish(1);
    }
    requests_.Done();
  }
}

bool CameraPipeline::TakeNext(AcceptedRequest* request, zelk::StreamBuffer* input, bool* fetched) {
  std::lock_guard<std::mutex> order(fetch_order_);  // one take-and-fetch at a time
  std::optional<AcceptedRequest> next = requests_.Pop();
  if (!next.has_value()) return false;
  *request = std::move(*next);
  if (request->other_user) return true;
  const uint64_t returns_before = services_.account.ReturnsSoFar();
  *fetched = streams_.WithStream(request->input_stream, [&](const StreamInfo& stream) {
    TraceSpan span(services_.trace, "get_input_buffer_cb", kHostToModule,
                   {{"request", static_cast<int64_t>(request->number)}});
    stream.get_input_buffer_cb(*input);
    span.Arg("buffer_id", input->buffer_id);
  });
  if (*fetched) services_.account.Fetched(request->timestamp, *input, returns_before);
  return true;
}

void CameraPipeline::RunOutput() {
  services_.trace.NameThread("camera-output");
  while (std::optional<PendingOutput> output = outputs_.Pop()) {
    Deliver(*output);
    outputs_.Done();
  }
}

void CameraPipeline::Serve(const AcceptedRequest& request, zelk::StreamBuffer& input,
                           std::mt19937_64& rng) {
  const zelk::StreamBuffer output = Reprocess(request, input);
  // A camera may finish with the input before or after the output is on its way. It gives
  // back whatever it fetched, the module's empty buffer included.
  const bool give_back_first = std::bernoulli_distribution(0.5)(rng);
  if (give_back_first) GiveBack(request.input_stream, input);
  PassOn(request, output);
  // The wait sits between PassOn and the late give-back, so that in lockstep the input's return
  // follows the delivery. After 60 s the thread goes on whatever the result.
  if (config_.lockstep) outputs_.WaitIdle(kLockstepWait);
  if (!give_back_first) GiveBack(request.input_stream, input);
}

void CameraPipeline::PassOn(const AcceptedRequest& request, const zelk::StreamBuffer& output) {
  if (services_.faults.lose_output.Strikes()) {
    ++services_.stats.outputs_lost;
    services_.trace.Mark(
        "output lost",
        "the output of request " + std::to_string(request.number) + " never reaches the module",
        {{"output_id", output.buffer_id}});
    services_.store.Release(output.buffer_id);
    // The output thread will never see this request, so it is closed here.
    LeaveCamera(1);
    Finish(1);
    return;
  }
  if (services_.faults.concurrent_outputs.Strikes()) {
    const zelk::StreamBuffer copy = CopyOutput(request, output);
    services_.trace.Mark("outputs at once",
                         "request " + std::to_string(request.number) +
                             "'s output and a copy are delivered from two threads at once",
                         {{"output_id", output.buffer_id}, {"copy_id", copy.buffer_id}});
    outputs_.Push(PendingOutput{request.output_stream, output, true, copy});
    return;
  }
  if (services_.faults.duplicate_output.Strikes()) {
    const zelk::StreamBuffer copy = CopyOutput(request, output);
    services_.trace.Mark("output duplicated",
                         "request " + std::to_string(request.number) + " delivers twice",
                         {{"output_id", output.buffer_id}, {"copy_id", copy.buffer_id}});
    // The copy goes first with ends_request false and the original second with true, so the two
    // deliveries raise completed_ by 2 but finish the request once.
    outputs_.Push(PendingOutput{request.output_stream, copy, false, std::nullopt});
  }
  outputs_.Push(PendingOutput{request.output_stream, output, true, std::nullopt});
}

void CameraPipeline::ServeOtherUser() {
  {
    TraceSpan span(services_.trace, "another user's request", kHostWork);
    std::this_thread::sleep_for(kOtherUserService);
  }
  {
    // Leaves and finishes at once, so that the counters never show it as the module's.
    std::lock_guard<std::mutex> lock(progress_mutex_);  // the counters
    --other_in_camera_;
    --in_camera_;
    ++finished_;
  }
  progress_.notify_all();
}

zelk::StreamBuffer CameraPipeline::CopyOutput(const AcceptedRequest& request,
                                              const zelk::StreamBuffer& output) {
  ++services_.stats.outputs_duplicated;
  zelk::StreamBuffer copy = output;
  copy.buffer_id = services_.store.NewId();
  // Both ids share one image, so releasing either leaves the other's pixels alive. For an output
  // without an image Get gives null, and the copy's entry then reads as null too.
  services_.store.Put(copy.buffer_id, services_.store.Get(output.buffer_id));
  services_.account.OutputMade(copy, request.timestamp);
  services_.latency.Submitted(copy.buffer_id, request.submitted_us);
  return copy;
}

zelk::StreamBuffer CameraPipeline::Reprocess(const AcceptedRequest& request,
                                             const zelk::StreamBuffer& input) {
  const int32_t output_id = services_.store.NewId();
  const bool has_input = !IsModuleEmptyBuffer(input);
  // The module's empty buffer has buffer_id 0, and so may a real one; looking that id up could
  // give the output the pixels of another frame.
  const std::shared_ptr<const Image> source =
      has_input ? services_.store.Get(input.buffer_id) : nullptr;
  const std::optional<StreamInfo> stream = streams_.Find(request.output_stream);
  std::optional<Image> image;
  // The image stays unset when the input is empty or its image already released, or when the
  // output stream is gone. The request still yields an output, marked by MarkNoInput.
  if (source != nullptr && stream.has_value()) {
    TraceSpan span(services_.trace, "reprocess", kHostWork,
                   {{"buffer_id", input.buffer_id}, {"output_id", output_id}});
    thread_local Reprocessor reprocessor;  // one encoder per camera thread
    image = reprocessor.Run(*source, stream->format, JpegQualityOf(request.metadata));
  }

  // The output carries its request's timestamp and the frame its pixels come from.
  zelk::StreamBuffer output = MakeHostBuffer(output_id, request.output_stream, request.timestamp,
                                             has_input ? FrameIndexOf(input) : 0);
  if (image.has_value()) {
    services_.store.Put(output_id, std::make_shared<const Image>(std::move(*image)));
    ++services_.stats.outputs_reprocessed;
  } else {
    // A real camera reports such a buffer in error; the host marks it in its own bytes.
    MarkNoInput(output);
    ++services_.stats.outputs_without_input;
  }
  services_.account.OutputMade(output, request.timestamp);
  services_.latency.Submitted(output_id, request.submitted_us);
  return output;
}

void CameraPipeline::GiveBack(int32_t input_stream, zelk::StreamBuffer& input) {
  // Noted before the callback, in which the module may already act on the buffer. Without the
  // stream the callback is skipped, but the note stands.
  services_.account.GivenBack(input);
  streams_.WithStream(input_stream, [&](const StreamInfo& stream) {
    TraceSpan span(services_.trace, "return_input_buffer_cb", kHostToModule,
                   {{"buffer_id", input.buffer_id}});
    stream.return_input_buffer_cb(input);
  });
}

void CameraPipeline::DeliverAtOnce(const PendingOutput& output) {
  LeaveCamera(1);
  const auto deliver = [&](const zelk::StreamBuffer& buffer) {
    if (!DeliverOne(output.output_stream, buffer)) {
      services_.account.KeptByCamera(buffer.buffer_id);
      services_.store.Release(buffer.buffer_id);
    }
  };
  {
    std::lock_guard<std::mutex> lock(concurrent_mutex_);  // the flags
    concurrent_waiting_ = true;
    concurrent_released_ = false;
  }
  std::thread second([&] {
    services_.trace.NameThread("camera-output-2");
    {
      // Until the output's own reprocess_cb submits the next request, or a while.
      std::unique_lock<std::mutex> lock(concurrent_mutex_);  // the flags
      concurrent_release_.wait_for(lock, kConcurrentWait, [&] { return concurrent_released_; });
      concurrent_waiting_ = false;
    }
    deliver(*output.concurrent_copy);
  });
  deliver(output.buffer);
  second.join();
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // completed_
    completed_ += 2;
  }
  progress_.notify_all();
  Finish(1);
}

// Does nothing unless a copy is waiting, and acts only on the first submission during that wait:
// the released flag it sets turns the next one away.
void CameraPipeline::InsideSubmission() {
  {
    std::lock_guard<std::mutex> lock(concurrent_mutex_);  // the flags
    if (!concurrent_waiting_ || concurrent_released_) return;
    concurrent_released_ = true;
  }
  concurrent_release_.notify_all();
  // Sleeps without the lock, which the waiting thread needs back to leave wait_for.
  std::this_thread::sleep_for(kConcurrentOverlap);
}

bool CameraPipeline::DeliverOne(int32_t output_stream, const zelk::StreamBuffer& buffer) {
  const bool delivered = streams_.WithStream(output_stream, [&](const StreamInfo& stream) {
    services_.account.OutputArriving(buffer.buffer_id);
    TraceSpan span(services_.trace, "reprocess_cb", kHostToModule,
                   {{"output_id", buffer.buffer_id}, {"frame", FrameIndexOf(buffer)}});
    stream.reprocess_cb(0, buffer);
  });
  if (delivered) {
    for (int32_t buffer_id : services_.account.OutputPassed()) services_.store.Release(buffer_id);
  }
  return delivered;
}

void CameraPipeline::Deliver(const PendingOutput& output) {
  if (output.concurrent_copy.has_value()) {
    DeliverAtOnce(output);
    return;
  }
  if (output.ends_request) LeaveCamera(1);
  bool delivered = false;
  {
    std::lock_guard<std::mutex> gate(delivery_gate_);  // client changes wait for this output
    delivered = streams_.WithStream(output.output_stream, [&](const StreamInfo& stream) {
      services_.account.OutputArriving(output.buffer.buffer_id);
      TraceSpan span(
          services_.trace, "reprocess_cb", kHostToModule,
          {{"output_id", output.buffer.buffer_id}, {"frame", FrameIndexOf(output.buffer)}});
      stream.reprocess_cb(0, output.buffer);
    });
    // The frames a burst end dropped are the host's again.
    if (delivered) {
      for (int32_t buffer_id : services_.account.OutputPassed()) {
        services_.store.Release(buffer_id);
      }
    }
  }
  if (!delivered) {
    services_.account.KeptByCamera(output.buffer.buffer_id);
    services_.store.Release(output.buffer.buffer_id);
  }
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // completed_
    ++completed_;
  }
  progress_.notify_all();
  if (output.ends_request) Finish(1);
}

}  // namespace zelk::sim
