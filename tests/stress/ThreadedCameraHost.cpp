#include "tests/stress/ThreadedCameraHost.h"

#include <cinttypes>
#include <utility>

#include <system/camera_metadata.h>

#include "tests/stress/Watchdog.h"

namespace zelk::stress {

namespace {

constexpr int32_t kRefused = -22;
constexpr int32_t kDeletionFailed = -5;
// What the camera leaves in an input's fence when it gives the input back.
constexpr int32_t kReleaseFence = 7;
constexpr const char* kCameraNames[] = {"camera 0", "camera 1", "camera 2", "camera 3"};
constexpr int kMaxCameraThreads = 4;

int64_t TimestampOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  return entry.count > 0 && entry.type == TYPE_INT64 ? entry.data.i64[0] : -1;
}

}  // namespace

ThreadedCameraHost::ThreadedCameraHost(BufferAccount& account, uint32_t seed, int camera_threads)
    : account_(account), seed_(seed) {
  const int threads = camera_threads < 1                   ? 1
                      : camera_threads > kMaxCameraThreads ? kMaxCameraThreads
                                                           : camera_threads;
  for (int i = 0; i < threads; ++i) cameras_.emplace_back([this, i] { CameraLoop(i); });
}

ThreadedCameraHost::~ThreadedCameraHost() {
  {
    // lock_ guards stopping_.
    android::Mutex::Autolock lock(lock_);
    stopping_ = true;
    changed_.broadcast();
  }
  for (std::thread& camera : cameras_) camera.join();
}

int32_t ThreadedCameraHost::ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) {
  Where("in ReturnHostBuffer");
  return account_.Returned(stream_id, buffer);
}

int32_t ThreadedCameraHost::CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                                    int32_t* stream_id) {
  Where("in CreateInputReprocStream");
  // lock_ guards streams_.
  android::Mutex::Autolock lock(lock_);
  if (param->reserved != 0 || !param->get_input_buffer_cb || !param->return_input_buffer_cb) {
    counters_.bad_calls.fetch_add(1);
    return kRefused;
  }
  Stream stream;
  stream.kind = Kind::kInput;
  stream.fetch = param->get_input_buffer_cb;
  stream.give_back = param->return_input_buffer_cb;
  *stream_id = next_stream_id_++;
  streams_.emplace(*stream_id, std::move(stream));
  return 0;
}

int32_t ThreadedCameraHost::CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                                     uint32_t /*output_arg*/, int32_t* stream_id) {
  Where("in CreateOutputReprocStream");
  // lock_ guards streams_ and last_output_stream_.
  android::Mutex::Autolock lock(lock_);
  if (param->stream_mode != recorder::kReprocOutputStreamMode || !param->reprocess_cb) {
    counters_.bad_calls.fetch_add(1);
    return kRefused;
  }
  Stream stream;
  stream.kind = Kind::kOutput;
  stream.deliver = param->reprocess_cb;
  *stream_id = next_stream_id_++;
  last_output_stream_ = *stream_id;
  streams_.emplace(*stream_id, std::move(stream));
  return 0;
}

int32_t ThreadedCameraHost::SubmitReprocRequest(const recorder::ReprocRequest* request,
                                                int32_t flags, int64_t* out_value) {
  Where("in SubmitReprocRequest");
  *out_value = 0;
  // lock_ guards streams_ and requests_.
  android::Mutex::Autolock lock(lock_);
  const android::Vector<int32_t>& ids = request->stream_ids;
  if (flags != 0 || ids.size() != 2 || !Alive(ids[0], Kind::kInput) ||
      !Alive(ids[1], Kind::kOutput)) {
    // Streams torn down (or never made) under the request: refused.
    counters_.refused.fetch_add(1);
    return kRefused;
  }
  requests_.push_back(Request{TimestampOf(request->metadata), ids[0], ids[1]});
  counters_.submitted.fetch_add(1);
  changed_.broadcast();
  return 0;
}

int32_t ThreadedCameraHost::DeleteReprocStream(int32_t stream_id, int32_t flags) {
  Where("in DeleteReprocStream");
  // lock_ guards streams_ and requests_.
  android::Mutex::Autolock lock(lock_);
  if (fail_next_deletion_) {
    fail_next_deletion_ = false;
    counters_.failed_deletions.fetch_add(1);
    return kDeletionFailed;
  }
  const auto stream = streams_.find(stream_id);
  if (flags != 0 || stream == streams_.end() || !stream->second.alive) {
    counters_.bad_calls.fetch_add(1);
    return kRefused;
  }
  stream->second.alive = false;
  for (auto request = requests_.begin(); request != requests_.end();) {
    if (request->input_stream == stream_id || request->output_stream == stream_id) {
      request = requests_.erase(request);
      counters_.flushed.fetch_add(1);
    } else {
      ++request;
    }
  }
  // Callbacks of the stream that are running finish before the stream is gone. They wait for
  // nothing that the module's Delete holds: output callbacks cannot run (the driver holds the
  // output gate), and fetches and give-backs need only buffer_lock_.
  Where("DeleteReprocStream: waiting for the stream's callbacks");
  while (stream->second.active_callbacks > 0) changed_.wait(lock_);
  changed_.broadcast();
  return 0;
}

int32_t ThreadedCameraHost::LastOutputStream() const {
  // lock_ guards last_output_stream_.
  android::Mutex::Autolock lock(lock_);
  return last_output_stream_;
}

uint64_t ThreadedCameraHost::OutputCallbacks() const {
  // lock_ guards output_callbacks_.
  android::Mutex::Autolock lock(lock_);
  return output_callbacks_;
}

void ThreadedCameraHost::WaitForOutputCallbacks(uint64_t count) {
  // lock_ guards output_callbacks_.
  android::Mutex::Autolock lock(lock_);
  Where("waiting for output callbacks");
  while (output_callbacks_ < count) changed_.wait(lock_);
}

void ThreadedCameraHost::WaitIdle() {
  // lock_ guards requests_ and in_service_.
  android::Mutex::Autolock lock(lock_);
  Where("waiting for the camera to go idle");
  while (!requests_.empty() || in_service_ > 0) changed_.wait(lock_);
}

void ThreadedCameraHost::HoldFetches(bool hold) {
  // lock_ guards holding_fetches_.
  android::Mutex::Autolock lock(lock_);
  holding_fetches_ = hold;
  changed_.broadcast();
}

void ThreadedCameraHost::FailNextDeletion() {
  // lock_ guards fail_next_deletion_.
  android::Mutex::Autolock lock(lock_);
  fail_next_deletion_ = true;
}

void ThreadedCameraHost::CameraLoop(int index) {
  ThreadName name(kCameraNames[index]);
  std::mt19937 random(seed_ * 7919u + static_cast<uint32_t>(index));
  for (;;) {
    Request request;
    zelk::StreamBuffer input{};
    bool fetched = false;
    if (!TakeAndFetch(&request, &input, &fetched)) return;
    if (fetched) {
      Serve(request, input, random);
    } else {
      counters_.abandoned.fetch_add(1);
    }
    // Counted before the request leaves service, so WaitIdle sees it.
    counters_.served.fetch_add(1);
    {
      // lock_ guards in_service_.
      android::Mutex::Autolock lock(lock_);
      --in_service_;
      changed_.broadcast();
    }
  }
}

bool ThreadedCameraHost::TakeAndFetch(Request* request, zelk::StreamBuffer* input, bool* fetched) {
  // fetch_order_: no other camera thread takes a request before this one has fetched.
  android::Mutex::Autolock order(fetch_order_);
  {
    // lock_ guards requests_, in_service_ and stopping_.
    android::Mutex::Autolock lock(lock_);
    Where("waiting for a request");
    while (!stopping_ && (requests_.empty() || holding_fetches_)) changed_.wait(lock_);
    if (requests_.empty()) return false;
    *request = requests_.front();
    requests_.pop_front();
    ++in_service_;
  }
  Where("in get_input_buffer_cb");
  *fetched = Call(request->input_stream, Callback::kFetch, *input);
  return true;
}

void ThreadedCameraHost::Serve(const Request& request, const zelk::StreamBuffer& input,
                               std::mt19937& random) {
  if (!account_.Fetched(input) && input.timestamp != request.timestamp) {
    counters_.mismatched_fetches.fetch_add(1);
  }
  const zelk::StreamBuffer output = account_.MakeOutput(request.output_stream, input);
  if (random() % 4 == 0) std::this_thread::yield();
  // The camera may be done with the input before or after the output is out.
  const bool give_back_first = random() % 2 == 0;
  if (give_back_first) GiveBack(request, input);
  Deliver(request, output);
  if (!give_back_first) GiveBack(request, input);
}

void ThreadedCameraHost::GiveBack(const Request& request, zelk::StreamBuffer input) {
  Where("in return_input_buffer_cb");
  // The camera lets go of the input before the module may return it.
  account_.GivingBack(input);
  // The camera may change every field but the identity: here it sets a release fence, the
  // module's empty buffer included.
  input.fence = kReleaseFence;
  Call(request.input_stream, Callback::kGiveBack, input);
}

void ThreadedCameraHost::Deliver(const Request& request, const zelk::StreamBuffer& output) {
  Where("waiting for the output gate");
  // output_gate_: one output callback at a time, none during Create or Delete.
  android::Mutex::Autolock gate(output_gate_);
  Where("in reprocess_cb");
  zelk::StreamBuffer delivered = output;
  account_.OutputOffered(output);
  if (!Call(request.output_stream, Callback::kDeliver, delivered)) {
    account_.OutputDiscarded(output);
    return;
  }
  counters_.output_callbacks.fetch_add(1);
  // lock_ guards output_callbacks_.
  android::Mutex::Autolock lock(lock_);
  ++output_callbacks_;
  changed_.broadcast();
}

bool ThreadedCameraHost::Call(int32_t stream_id, Callback callback, zelk::StreamBuffer& buffer) {
  Stream* stream = nullptr;
  recorder::InputBufferCallback input_callback;
  recorder::ReprocessOutputCallback output_callback;
  {
    // lock_ guards streams_; map nodes stay put, so `stream` outlives the unlock.
    android::Mutex::Autolock lock(lock_);
    const auto found = streams_.find(stream_id);
    if (found == streams_.end() || !found->second.alive) return false;
    stream = &found->second;
    ++stream->active_callbacks;
    input_callback = callback == Callback::kFetch ? stream->fetch : stream->give_back;
    output_callback = stream->deliver;
  }
  if (callback == Callback::kDeliver) {
    output_callback(0, buffer);
  } else {
    input_callback(buffer);
  }
  // lock_ guards the stream's active_callbacks.
  android::Mutex::Autolock lock(lock_);
  --stream->active_callbacks;
  changed_.broadcast();
  return true;
}

bool ThreadedCameraHost::Alive(int32_t stream_id, Kind kind) const {
  const auto found = streams_.find(stream_id);
  return found != streams_.end() && found->second.alive && found->second.kind == kind;
}

void ThreadedCameraHost::Print(std::FILE* out) const {
  const Counters& c = counters_;
  std::fprintf(out,
               "  camera: submitted %" PRIu64 ", refused %" PRIu64 ", served %" PRIu64
               ", flushed %" PRIu64 ", abandoned %" PRIu64 ", output callbacks %" PRIu64
               ", mismatched fetches %" PRIu64 ", bad calls %" PRIu64 ", failed deletions %" PRIu64
               "\n",
               c.submitted.load(), c.refused.load(), c.served.load(), c.flushed.load(),
               c.abandoned.load(), c.output_callbacks.load(), c.mismatched_fetches.load(),
               c.bad_calls.load(), c.failed_deletions.load());
}

}  // namespace zelk::stress
