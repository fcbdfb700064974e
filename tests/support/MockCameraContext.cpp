/*
 * Plays the host side for tests by turning each call the module makes into one line of text, plus
 * a copy of the buffer or metadata where there is one. The record is appended to calls_ first, and
 * the gmock On* method then supplies the status, so a call made to fail is recorded too. Creating
 * the streams stores their callbacks, which the camera-side methods later copy out and run, so
 * creation must come first. One mutex guards the records and callbacks and is never held while a
 * callback or an On* method runs.
 */
#include "tests/support/MockCameraContext.h"

#include <sstream>
#include <utility>

#include <system/camera_metadata.h>

namespace zelk::testing {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;

namespace {

// Writes a comma before each id but the first: 21 and 22 give "[21,22]", and no ids give "[]".
std::string StreamIdList(const std::vector<int32_t>& ids) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < ids.size(); ++i) out << (i ? "," : "") << ids[i];
  out << "]";
  return out.str();
}

std::string TimestampOf(const android::CameraMetadata& metadata) {
  const camera_metadata_ro_entry_t entry = metadata.find(ANDROID_SENSOR_TIMESTAMP);
  if (entry.count == 0) return "none";
  return std::to_string(entry.data.i64[0]);
}

}  // namespace

// ReturnHostBuffer records its text through this function too, so expected and recorded texts
// cannot drift apart.
std::string ReturnHostBufferCall(int32_t stream_id, int32_t buffer_id) {
  return "ReturnHostBuffer(stream=" + std::to_string(stream_id) +
         ", buffer=" + std::to_string(buffer_id) + ")";
}

// SubmitReprocRequest builds its text separately, so a change of format must be made in both
// places. Flags are fixed at 0 here, so a call with other flags does not match.
std::string SubmitCall(int64_t timestamp, const std::vector<int32_t>& stream_ids) {
  return "SubmitReprocRequest(ts=" + std::to_string(timestamp) +
         ", streams=" + StreamIdList(stream_ids) + ", flags=0)";
}

std::string DeleteCall(int32_t stream_id) {
  return "DeleteReprocStream(stream=" + std::to_string(stream_id) + ", flags=0)";
}

// These are defaults only: an ON_CALL or an EXPECT_CALL action set later by a test takes over.
// SetArgPointee counts arguments from zero, so the id goes to argument 1 for the input stream but
// 2 for the output stream, which has output_arg in between.
MockCameraContext::MockCameraContext() {
  ON_CALL(*this, OnReturnHostBuffer(_, _)).WillByDefault(Return(0));
  ON_CALL(*this, OnCreateInputReprocStream(_, _))
      .WillByDefault(DoAll(SetArgPointee<1>(kInputStreamId), Return(0)));
  ON_CALL(*this, OnCreateOutputReprocStream(_, _, _))
      .WillByDefault(DoAll(SetArgPointee<2>(kOutputStreamId), Return(0)));
  ON_CALL(*this, OnSubmitReprocRequest(_, _, _)).WillByDefault(Return(0));
  ON_CALL(*this, OnDeleteReprocStream(_, _)).WillByDefault(Return(0));
}

MockCameraContext::~MockCameraContext() = default;

int32_t MockCameraContext::ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) {
  HostCall call;
  call.text = ReturnHostBufferCall(stream_id, buffer.buffer_id);
  call.buffer = buffer;
  Record(std::move(call));
  return OnReturnHostBuffer(stream_id, buffer);
}

int32_t MockCameraContext::CreateOutputReprocStream(const OutputReprocStreamParam* param,
                                                    uint32_t output_arg, int32_t* stream_id) {
  std::ostringstream text;
  // std::dec has to follow the format, or the later numbers would print in hex as well; a format
  // of 35 appears as 0x23.
  text << "CreateOutputReprocStream(width=" << param->width << ", height=" << param->height
       << ", format=0x" << std::hex << param->format << std::dec
       << ", reserved=" << param->reserved0[0] << "," << param->reserved0[1]
       << ", mode=" << param->stream_mode << ", burst=" << param->burst_size
       << ", reserved=" << param->reserved1 << ", arg=" << output_arg << ")";
  Record(HostCall{text.str(), {}, {}});
  {
    // Record has taken and released the mutex by now. This lock ends before the On* call, whose
    // action may use Calls() or DeliverOutput and would otherwise deadlock. The callback is kept
    // even if the status is an error.
    std::lock_guard<std::mutex> lock(mutex_);
    reprocess_cb_ = param->reprocess_cb;
  }
  return OnCreateOutputReprocStream(param, output_arg, stream_id);
}

int32_t MockCameraContext::CreateInputReprocStream(const InputReprocStreamParam* param,
                                                   int32_t* stream_id) {
  std::ostringstream text;
  text << "CreateInputReprocStream(width=" << param->width << ", height=" << param->height
       << ", format=0x" << std::hex << param->format << std::dec << ", reserved=" << param->reserved
       << ")";
  Record(HostCall{text.str(), {}, {}});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    get_input_buffer_cb_ = param->get_input_buffer_cb;
    return_input_buffer_cb_ = param->return_input_buffer_cb;
  }
  return OnCreateInputReprocStream(param, stream_id);
}

int32_t MockCameraContext::SubmitReprocRequest(const ReprocRequest* request, int32_t flags,
                                               int64_t* out_value) {
  std::vector<int32_t> ids(request->stream_ids.array(),
                           request->stream_ids.array() + request->stream_ids.size());
  HostCall call;
  call.text = "SubmitReprocRequest(ts=" + TimestampOf(request->metadata) +
              ", streams=" + StreamIdList(ids) + ", flags=" + std::to_string(flags) + ")";
  // The copy keeps the record usable after the caller's request is gone.
  call.metadata = request->metadata;
  Record(std::move(call));
  return OnSubmitReprocRequest(request, flags, out_value);
}

int32_t MockCameraContext::DeleteReprocStream(int32_t stream_id, int32_t flags) {
  Record(HostCall{"DeleteReprocStream(stream=" + std::to_string(stream_id) +
                      ", flags=" + std::to_string(flags) + ")",
                  {},
                  {}});
  return OnDeleteReprocStream(stream_id, flags);
}

// Takes the mutex itself, so callers must not hold it.
void MockCameraContext::Record(HostCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> MockCameraContext::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const HostCall& call : calls_) texts.push_back(call.text);
  return texts;
}

std::vector<HostCall> MockCameraContext::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Leaves the stored callbacks alone, so a test can drop the creation calls and still play the
// camera.
void MockCameraContext::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void MockCameraContext::FetchInput(zelk::StreamBuffer& buffer) const {
  // The callback is copied under the lock and run without it, because it may lead the module to
  // call the host again, and Record needs the same mutex.
  InputBufferCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = get_input_buffer_cb_;
  }
  callback(buffer);
}

void MockCameraContext::GiveBackInput(zelk::StreamBuffer& buffer) const {
  InputBufferCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = return_input_buffer_cb_;
  }
  callback(buffer);
}

void MockCameraContext::DeliverOutput(const zelk::StreamBuffer& buffer, int value) const {
  ReprocessOutputCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = reprocess_cb_;
  }
  callback(value, buffer);
}

// True only once both streams have been created with non-empty callbacks.
bool MockCameraContext::HasStreamCallbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return get_input_buffer_cb_ && return_input_buffer_cb_ && reprocess_cb_;
}

}  // namespace zelk::testing
