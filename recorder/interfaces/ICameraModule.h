#pragma once

#include <cstdint>

#include "recorder/interfaces/Export.h"
#include "recorder/interfaces/IReprocessCallbacks.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The interface through which the host drives a reprocessing module.
class ZELK_EXPORT ICameraModule : public virtual IReprocessCallbacks {
 public:
  ~ICameraModule() override {}

  // Checks the format pair against `static_meta` (an android::CameraMetadata), creates the
  // input and then the output reprocess stream, and returns the output stream's id or a
  // failure status.
  virtual int32_t Create(const int32_t source_stream_id, const ReprocParam& input_param,
                         const ReprocParam& output_param, const uint32_t output_arg,
                         const uint32_t burst_size, const void* static_meta,
                         const void* unused) = 0;
  // Returns the in-flight inputs, deletes the streams and clears the state.
  virtual status_t Delete() = 0;
  // Hands a captured frame's buffer to the module. Always 1.
  virtual int32_t Process(zelk::StreamBuffer& buffer, zelk::StreamBuffer& unused) = 0;
  // Returns an output buffer to the stream its `stream_id` names; the host's status.
  virtual status_t ReturnBuff(zelk::StreamBuffer buffer) = 0;
  // Hands a captured frame's result (an android::CameraMetadata) to the module.
  virtual void AddResult(const void* result) = 0;
  // Submits the oldest ready frame.
  virtual status_t Start() = 0;
  virtual status_t Stop() = 0;
  virtual status_t GetCapabilities(ReprocCaps* caps) = 0;
};

}  // namespace zelk::recorder
