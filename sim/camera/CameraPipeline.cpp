#include "sim/camera/CameraPipeline.h"

#include <system/camera_metadata.h>

#include <memory>
#include <utility>

#include "sim/camera/HostBuffer.h"
#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

constexpr int kDefaultJpegQuality = 95;

int64_t TimestampOf(const android::CameraMetadata& metadata, const zelk::StreamBuffer& input) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 ? entry.data.i64[0] : input.timestamp;
}

int JpegQualityOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_JPEG_QUALITY);
  return entry.count > 0 ? entry.data.u8[0] : kDefaultJpegQuality;
}

}  // namespace

CameraPipeline::CameraPipeline(StreamRegistry& streams, HostServices services, uint64_t seed)
    : streams_(streams),
      services_(services),
      rng_(seed),
      isp_thread_([this] { RunIsp(); }),
      output_thread_([this] { RunOutput(); }) {}

CameraPipeline::~CameraPipeline() { Stop(); }

void CameraPipeline::Accept(AcceptedRequest request) { requests_.Push(std::move(request)); }

size_t CameraPipeline::CancelForStream(int32_t stream_id) {
  return requests_
      .RemoveIf([stream_id](const AcceptedRequest& request) {
        return request.input_stream == stream_id || request.output_stream == stream_id;
      })
      .size();
}

bool CameraPipeline::WaitForOutputs(uint64_t target, std::chrono::milliseconds stall) {
  std::unique_lock<std::mutex> lock(progress_mutex_);  // completed_
  for (;;) {
    if (completed_ >= target) return true;
    const uint64_t seen = completed_;
    if (!progress_.wait_for(lock, stall, [&] { return completed_ != seen; })) return false;
  }
}

uint64_t CameraPipeline::CompletedOutputs() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);  // completed_
  return completed_;
}

bool CameraPipeline::Halt(std::chrono::milliseconds timeout) {
  requests_.Hold();
  // The ISP finishes what it holds first, so every output it will make is queued by then.
  return requests_.WaitIdle(timeout) && outputs_.WaitIdle(timeout);
}

void CameraPipeline::Stop() {
  requests_.Close();
  outputs_.Close();
  if (isp_thread_.joinable()) isp_thread_.join();
  if (output_thread_.joinable()) output_thread_.join();
}

void CameraPipeline::RunIsp() {
  services_.trace.NameThread("camera-isp");
  while (std::optional<AcceptedRequest> request = requests_.Pop()) {
    Serve(*request);
    requests_.Done();
  }
}

void CameraPipeline::RunOutput() {
  services_.trace.NameThread("camera-output");
  while (std::optional<PendingOutput> output = outputs_.Pop()) {
    Deliver(*output);
    outputs_.Done();
  }
}

void CameraPipeline::Serve(const AcceptedRequest& request) {
  zelk::StreamBuffer input{};
  const uint64_t returns_before = services_.account.ReturnsSoFar();
  const bool fetched = streams_.WithStream(request.input_stream, [&](const StreamInfo& stream) {
    TraceSpan span(services_.trace, "get_input_buffer_cb", kHostToModule,
                   {{"request", static_cast<int64_t>(request.number)}});
    stream.get_input_buffer_cb(input);
    span.Arg("buffer_id", input.buffer_id);
  });
  if (!fetched) {
    ++services_.stats.requests_cancelled;
    return;
  }
  services_.account.Fetched(input, returns_before);
  const bool has_input = !IsModuleEmptyBuffer(input);
  const zelk::StreamBuffer output = Reprocess(request, input);

  // A camera may finish with the input before or after the output is on its way.
  const bool give_back_first = std::bernoulli_distribution(0.5)(rng_);
  if (has_input && give_back_first) GiveBack(request.input_stream, input);
  outputs_.Push(PendingOutput{request.output_stream, output});
  if (has_input && !give_back_first) GiveBack(request.input_stream, input);
}

zelk::StreamBuffer CameraPipeline::Reprocess(const AcceptedRequest& request,
                                             const zelk::StreamBuffer& input) {
  const int32_t output_id = services_.store.NewId();
  const bool has_input = !IsModuleEmptyBuffer(input);
  zelk::StreamBuffer output =
      MakeHostBuffer(output_id, request.output_stream, TimestampOf(request.metadata, input),
                     has_input ? FrameIndexOf(input) : 0);
  services_.account.Created(output_id, BufferKind::kOutput, request.output_stream);
  services_.latency.Submitted(output_id, request.submitted_us);

  const std::shared_ptr<const Image> source =
      has_input ? services_.store.Get(input.buffer_id) : nullptr;
  const std::optional<StreamInfo> stream = streams_.Find(request.output_stream);
  std::optional<Image> image;
  if (source != nullptr && stream.has_value()) {
    TraceSpan span(services_.trace, "reprocess", kHostWork,
                   {{"buffer_id", input.buffer_id}, {"output_id", output_id}});
    image = reprocessor_.Run(*source, stream->format, JpegQualityOf(request.metadata));
  }
  if (image.has_value()) {
    services_.store.Put(output_id, std::make_shared<const Image>(std::move(*image)));
    ++services_.stats.outputs_reprocessed;
  } else {
    // A real camera reports such a buffer in error; the host marks it in its own bytes.
    MarkNoInput(output);
    ++services_.stats.outputs_without_input;
  }
  return output;
}

void CameraPipeline::GiveBack(int32_t input_stream, zelk::StreamBuffer& input) {
  services_.account.GivenBack(input.buffer_id);
  streams_.WithStream(input_stream, [&](const StreamInfo& stream) {
    TraceSpan span(services_.trace, "return_input_buffer_cb", kHostToModule,
                   {{"buffer_id", input.buffer_id}});
    stream.return_input_buffer_cb(input);
  });
}

void CameraPipeline::Deliver(const PendingOutput& output) {
  const bool delivered = streams_.WithStream(output.output_stream, [&](const StreamInfo& stream) {
    services_.account.HandedToModule(output.buffer.buffer_id);
    TraceSpan span(
        services_.trace, "reprocess_cb", kHostToModule,
        {{"output_id", output.buffer.buffer_id}, {"frame", FrameIndexOf(output.buffer)}});
    stream.reprocess_cb(0, output.buffer);
  });
  if (!delivered) {
    services_.account.KeptByCamera(output.buffer.buffer_id);
    services_.store.Release(output.buffer.buffer_id);
  }
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);  // completed_
    ++completed_;
  }
  progress_.notify_all();
}

}  // namespace zelk::sim
