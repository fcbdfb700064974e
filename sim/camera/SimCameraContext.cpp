/*
 * Carries the module's calls into the simulated camera: creating and deleting streams, submitting
 * reprocess requests and returning buffers. Each of these calls opens a trace span, gives the
 * injected faults their chance to strike, does its work, and ends with 0 or a negative errno
 * status. Streams with their callbacks go into a registry shared with the pipeline, so a request
 * that is accepted here is served later on the pipeline's own threads, which look its streams up
 * again by id. A stream must therefore be created before a request names it, and removing it also
 * cancels the queued requests that use it.
 */
#include "sim/camera/SimCameraContext.h"

#include <cerrno>

#include <system/camera_metadata.h>
#include <system/graphics.h>

#include <chrono>
#include <string>
#include <thread>

#include <utility>

#include "sim/camera/HostBuffer.h"
#include "sim/camera/StaticMetadata.h"
#include "sim/processing/Reprocessor.h"
#include "sim/report/Clock.h"

namespace {

// How long a camera that breaks the rule blocks in SubmitReprocRequest: past the checking
// build's bound.
constexpr std::chrono::milliseconds kBlockingSubmission{400};

}  // namespace

namespace zelk::sim {

namespace {

// Statuses of this camera, in the platform's negative-errno style.
constexpr int32_t kNoDevice = -ENODEV;  // an injected stream creation failure
constexpr int32_t kIoError = -EIO;      // an injected return or deletion failure
constexpr int32_t kBusy = -EBUSY;       // an injected refusal of a request
constexpr int32_t kBadValue = -EINVAL;  // what the camera itself refuses

// An input format passes if it can be turned into at least one of the two outputs listed, since
// the output stream it will be paired with is not known at creation.
bool InputOffered(int32_t format) {
  for (int32_t output : {HAL_PIXEL_FORMAT_BLOB, HAL_PIXEL_FORMAT_YCbCr_420_888}) {
    if (MapOffers(OfferedFormatsMap(), format, output)) return true;
  }
  return false;
}

// The frame a request is for: the sensor timestamp of its metadata, 0 if it has none.
int64_t TimestampOf(const android::CameraMetadata& metadata) {
  // The type is checked as well as the count because `data` is a union: reading `i64` from an
  // entry of another type would give a meaningless timestamp.
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 && entry.type == TYPE_INT64 ? entry.data.i64[0] : 0;
}

// Judged for YUV input alone: the static metadata must offer the conversion and the reprocessor
// must be able to do it.
bool OutputOffered(int32_t format) {
  return MapOffers(OfferedFormatsMap(), HAL_PIXEL_FORMAT_YCbCr_420_888, format) &&
         Reprocessor::Supports(HAL_PIXEL_FORMAT_YCbCr_420_888, format);
}

}  // namespace

// The pipeline keeps a reference to `streams_` and starts its threads in its constructor, so the
// registry has to be built before it and outlive it.
SimCameraContext::SimCameraContext(uint32_t width, uint32_t height, HostServices services,
                                   uint64_t seed, CameraConfig camera)
    : services_(services),
      static_metadata_(MakeStaticMetadata(width, height)),
      pipeline_(streams_, services, seed, camera) {}

// Joins the camera's threads while all members still exist, since those threads use the registry.
// The pipeline's own destructor calls Stop again, which finds nothing left to join.
SimCameraContext::~SimCameraContext() { pipeline_.Stop(); }

int32_t SimCameraContext::ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) {
  TraceSpan span(services_.trace, "ReturnHostBuffer", kModuleToHost,
                 {{"stream", stream_id}, {"buffer_id", buffer.buffer_id}});
  int32_t status = 0;
  // An injected failure leaves the image in the store; only an accepted return releases it.
  if (services_.faults.fail_return.Strikes()) {
    status = kIoError;
    ++services_.stats.returns_refused;
  } else if (stream_id == kSensorStreamId || streams_.Existed(stream_id)) {
    services_.store.Release(buffer.buffer_id);
  } else {
    status = kBadValue;
  }
  // Refused returns are accounted too, with their status.
  services_.account.Returned(buffer, stream_id, status);
  span.Arg("status", status);
  return status;
}

// `stream_id` is written only on success. A width or height of 0 gives -EINVAL.
int32_t SimCameraContext::AddStream(StreamInfo info, int32_t* stream_id) {
  if (services_.faults.fail_create.Strikes()) return kNoDevice;
  if (info.width == 0 || info.height == 0) return kBadValue;
  *stream_id = streams_.Add(std::move(info));
  return 0;
}

int32_t SimCameraContext::CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                                  int32_t* stream_id) {
  TraceSpan span(services_.trace, "CreateInputReprocStream", kModuleToHost,
                 {{"format", param->format}});
  StreamInfo info;
  info.kind = StreamKind::kInput;
  info.format = param->format;
  info.width = param->width;
  info.height = param->height;
  info.get_input_buffer_cb = param->get_input_buffer_cb;
  info.return_input_buffer_cb = param->return_input_buffer_cb;
  // The format is checked first, so a refused format never reaches the creation fault in
  // AddStream.
  const int32_t status =
      InputOffered(param->format) ? AddStream(std::move(info), stream_id) : kBadValue;
  span.Arg("status", status);
  return status;
}

int32_t SimCameraContext::CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                                   uint32_t /*output_arg*/, int32_t* stream_id) {
  TraceSpan span(services_.trace, "CreateOutputReprocStream", kModuleToHost,
                 {{"format", param->format}, {"burst_size", param->burst_size}});
  StreamInfo info;
  info.kind = StreamKind::kOutput;
  info.format = param->format;
  info.width = param->width;
  info.height = param->height;
  info.reprocess_cb = param->reprocess_cb;
  const int32_t status =
      OutputOffered(param->format) ? AddStream(std::move(info), stream_id) : kBadValue;
  span.Arg("status", status);
  return status;
}

// Unknown ids are skipped, and the last stream of each kind wins: with input 3 and outputs 4 and
// 5, the result is 3 and 5. On false, one of the two results may already have been written.
bool SimCameraContext::PickStreams(const android::Vector<int32_t>& ids, int32_t* input,
                                   int32_t* output) const {
  bool have_input = false;
  bool have_output = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::optional<StreamInfo> stream = streams_.Find(ids[i]);
    if (!stream.has_value()) continue;
    if (stream->kind == StreamKind::kInput) {
      *input = stream->id;
      have_input = true;
    } else {
      *output = stream->id;
      have_output = true;
    }
  }
  return have_input && have_output;
}

int32_t SimCameraContext::SubmitReprocRequest(const recorder::ReprocRequest* request,
                                              int32_t /*flags*/, int64_t* out_value) {
  TraceSpan span(services_.trace, "SubmitReprocRequest", kModuleToHost);
  if (services_.account.IsModuleDeleted()) services_.account.CallAfterDelete("SubmitReprocRequest");
  BreakHostRulesInSubmission(request);
  const int64_t timestamp = TimestampOf(request->metadata);
  span.Arg("timestamp", timestamp);
  AcceptedRequest accepted;
  accepted.timestamp = timestamp;
  int32_t status = 0;
  // Filling comes before TryAccept so that this very request meets a full camera: with a limit of
  // 4 and one request held, three more are added, and 4 of 4 means refusal unless one leaves in
  // between.
  if (services_.faults.fill_camera.Strikes()) FillCamera();
  // This refusal bypasses TryAccept, so the pipeline does not note a Start as owed for it.
  if (services_.faults.refuse_submit.Strikes()) {
    status = kBusy;
    ++services_.stats.submits_refused;
  } else if (!PickStreams(request->stream_ids, &accepted.input_stream, &accepted.output_stream)) {
    status = kBadValue;
  } else {
    // Taken before the camera decides, so a refusal for lack of room uses up a number and accepted
    // numbers can have gaps.
    const uint64_t number = next_request_++;
    accepted.number = number;
    accepted.metadata = request->metadata;
    accepted.submitted_us = MonotonicMicros();
    // From here a camera thread may already be serving the request, even before this call returns.
    // `accepted` is moved from, hence the separate `number`.
    if (pipeline_.TryAccept(std::move(accepted))) {
      *out_value = static_cast<int64_t>(number);
      span.Arg("request", *out_value);
      ++services_.stats.submits_accepted;
    } else {
      status = kBusy;
      ++services_.stats.submits_refused_full;
    }
  }
  services_.account.Submitted(timestamp);
  if (status < 0) {
    services_.trace.Mark("submission refused",
                         "the request for timestamp " + std::to_string(timestamp) +
                             " is refused with " + std::to_string(status),
                         {{"status", status}});
  }
  span.Arg("status", status);
  return status;
}

void SimCameraContext::BreakHostRulesInSubmission(const recorder::ReprocRequest* request) {
  // Returns at once unless a concurrent copy is waiting for its release.
  pipeline_.InsideSubmission();
  if (services_.faults.blocking_host_call.Strikes()) {
    services_.trace.Mark(
        "blocking submission",
        "SubmitReprocRequest blocks for " + std::to_string(kBlockingSubmission.count()) + " ms",
        {});
    std::this_thread::sleep_for(kBlockingSubmission);
  }
  if (services_.faults.host_call_stuck.Strikes()) {
    services_.trace.Mark("stuck submission", "SubmitReprocRequest never returns", {});
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (services_.faults.call_from_inside_host_call.Strikes()) {
    services_.trace.Mark("fetch inside SubmitReprocRequest",
                         "the camera fetches the input on the submitting thread", {});
    // The checking build aborts the process here: the timeline shows the run up to this call.
    services_.trace.WriteSoFar();
    // Picked separately here, because the request's own streams are chosen only after this method
    // returns.
    int32_t input_stream = 0;
    int32_t output_stream = 0;
    if (!PickStreams(request->stream_ids, &input_stream, &output_stream)) return;
    streams_.WithStream(input_stream, [](const StreamInfo& stream) {
      zelk::StreamBuffer input{};
      stream.get_input_buffer_cb(input);
    });
  }
}

void SimCameraContext::FillCamera() {
  const uint32_t filled = pipeline_.FillWithOtherUsersRequests();
  services_.trace.Mark("camera filled",
                       std::to_string(filled) + " requests of another user take the free slots",
                       {{"requests", filled}});
}

// The stream goes first, so later submissions can no longer pick it; then the queued requests are
// swept. A request already taken by a camera thread is not in that count: if its input stream is
// gone at the fetch, RunIsp counts it as cancelled.
bool SimCameraContext::RemoveStream(int32_t stream_id) {
  if (!streams_.Remove(stream_id)) return false;
  services_.stats.requests_cancelled += pipeline_.CancelForStream(stream_id);
  return true;
}

int32_t SimCameraContext::DeleteReprocStream(int32_t stream_id, int32_t /*flags*/) {
  TraceSpan span(services_.trace, "DeleteReprocStream", kModuleToHost, {{"stream", stream_id}});
  int32_t status = 0;
  // An injected failure leaves the stream registered and its requests queued.
  if (services_.faults.fail_delete.Strikes()) {
    status = kIoError;
  } else if (!RemoveStream(stream_id)) {
    status = kBadValue;
  }
  span.Arg("status", status);
  return status;
}

// Lists only the ids removed by this call; one that is already gone when its turn comes is left
// out.
std::vector<int32_t> SimCameraContext::RemoveRemainingStreams() {
  std::vector<int32_t> removed;
  for (int32_t id : streams_.LiveIds()) {
    if (RemoveStream(id)) removed.push_back(id);
  }
  return removed;
}

}  // namespace zelk::sim
