#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "recorder/interfaces/ReprocStreamParams.h"

namespace zelk::sim {

enum class StreamKind { kInput, kOutput };

// One reprocess stream as the camera keeps it: what it was configured with, and its own copies
// of the module's callbacks (the records the module passes live only for the call).
struct StreamInfo {
  int32_t id = 0;
  StreamKind kind = StreamKind::kInput;
  int32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  recorder::InputBufferCallback get_input_buffer_cb;
  recorder::InputBufferCallback return_input_buffer_cb;
  recorder::ReprocessOutputCallback reprocess_cb;
};

// The camera's reprocess streams. A stream callback runs through WithStream, which makes
// Remove wait for it: once Remove has returned, no callback of that stream runs or starts.
// Thread-safe; no lock of its own is held while a callback runs.
class StreamRegistry {
 public:
  // Numbers the stream (from 100, clear of the sensor stream) and returns its id.
  int32_t Add(StreamInfo info);
  // False if the stream is not live. Waits for the callbacks running on it.
  bool Remove(int32_t stream_id);
  // The stream was created at some point, whether or not it still exists.
  bool Existed(int32_t stream_id) const;
  std::optional<StreamInfo> Find(int32_t stream_id) const;
  std::vector<int32_t> LiveIds() const;
  // Runs `call` on the live stream; false, without running it, if the stream is gone.
  bool WithStream(int32_t stream_id, const std::function<void(const StreamInfo&)>& call);

 private:
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable callback_done_;
  int32_t next_id_ = 100;               // guarded by mutex_
  std::map<int32_t, StreamInfo> live_;  // guarded by mutex_
  std::set<int32_t> existed_;           // guarded by mutex_
  std::map<int32_t, int> running_;      // guarded by mutex_; callbacks in progress per stream
};

}  // namespace zelk::sim
