#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/IPostProcCameraContext.h"
#include "recorder/interfaces/ReprocStreamParams.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::testing {

using recorder::InputBufferCallback;
using recorder::InputReprocStreamParam;
using recorder::OutputReprocStreamParam;
using recorder::ReprocessOutputCallback;
using recorder::ReprocRequest;

inline constexpr int32_t kInputStreamId = 21;
inline constexpr int32_t kOutputStreamId = 22;

// One call the module made on the host, with what it passed.
struct HostCall {
  // The call and its scalar arguments, e.g. "DeleteReprocStream(stream=21, flags=0)".
  std::string text;
  // ReturnHostBuffer: the buffer, all 120 bytes.
  zelk::StreamBuffer buffer{};
  // SubmitReprocRequest: a copy of the request's metadata.
  android::CameraMetadata metadata;
};

// A host camera context for tests. Every call is recorded, with its arguments, before the
// mock's On* method is asked for the status, so tests set statuses with EXPECT_CALL/ON_CALL and
// assert the whole call sequence with Calls(). Stream creation keeps the callbacks, and the
// test plays the camera with FetchInput, GiveBackInput and DeliverOutput.
//
// By default every status is 0 and the streams get kInputStreamId and kOutputStreamId.
class MockCameraContext : public recorder::IPostProcCameraContext {
 public:
  MockCameraContext();
  ~MockCameraContext() override;

  int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) final;
  int32_t CreateOutputReprocStream(const OutputReprocStreamParam* param, uint32_t output_arg,
                                   int32_t* stream_id) final;
  int32_t CreateInputReprocStream(const InputReprocStreamParam* param, int32_t* stream_id) final;
  int32_t SubmitReprocRequest(const ReprocRequest* request, int32_t flags,
                              int64_t* out_value) final;
  int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) final;

  MOCK_METHOD(int32_t, OnReturnHostBuffer, (int32_t stream_id, zelk::StreamBuffer buffer));
  MOCK_METHOD(int32_t, OnCreateOutputReprocStream,
              (const OutputReprocStreamParam* param, uint32_t output_arg, int32_t* stream_id));
  MOCK_METHOD(int32_t, OnCreateInputReprocStream,
              (const InputReprocStreamParam* param, int32_t* stream_id));
  MOCK_METHOD(int32_t, OnSubmitReprocRequest,
              (const ReprocRequest* request, int32_t flags, int64_t* out_value));
  MOCK_METHOD(int32_t, OnDeleteReprocStream, (int32_t stream_id, int32_t flags));

  std::vector<std::string> Calls() const;
  std::vector<HostCall> Records() const;
  void ClearCalls();

  // The camera's side, through the callbacks of the streams created last.
  void FetchInput(zelk::StreamBuffer& buffer) const;
  void GiveBackInput(zelk::StreamBuffer& buffer) const;
  void DeliverOutput(const zelk::StreamBuffer& buffer, int value = 0) const;
  bool HasStreamCallbacks() const;

 private:
  void Record(HostCall call);

  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;                 // guarded by mutex_
  InputBufferCallback get_input_buffer_cb_;     // guarded by mutex_
  InputBufferCallback return_input_buffer_cb_;  // guarded by mutex_
  ReprocessOutputCallback reprocess_cb_;        // guarded by mutex_
};

// Texts of the calls, for building expected sequences.
std::string ReturnHostBufferCall(int32_t stream_id, int32_t buffer_id);
std::string SubmitCall(int64_t timestamp, const std::vector<int32_t>& stream_ids);
std::string DeleteCall(int32_t stream_id);

}  // namespace zelk::testing
