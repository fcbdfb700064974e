/*
 * Makes frames in order, numbering them across bursts and deriving each timestamp from the number,
 * not from the real clock. For each frame the image goes into the store under a new id, and the
 * buffer and the capture result are then made with the same timestamp, which is what lets the two
 * halves be paired again.
 */
#include "sim/sensor/Sensor.h"

#include <memory>

#include "sim/camera/HostBuffer.h"
#include "sim/sensor/CaptureResult.h"
#include "sim/sensor/TestPattern.h"

namespace zelk::sim {

namespace {

// Where the sensor clock stands at the first frame: a device that has been up for a while.
constexpr int64_t kFirstTimestampNs = 1'000'000'000'000;

// Truncates to whole nanoseconds: 30 frames per second gives 33333333. A rate of 0 or less falls
// back to 30, which also avoids dividing by zero.
int64_t PeriodNs(double frame_rate) {
  return static_cast<int64_t>(1e9 / (frame_rate > 0.0 ? frame_rate : 30.0));
}

}  // namespace

Sensor::Sensor(uint32_t width, uint32_t height, double frame_rate, uint64_t seed,
               BufferStore& store, BufferAccount& account, RunStats& stats)
    : width_(width),
      height_(height),
      period_ns_(PeriodNs(frame_rate)),
      rng_(seed),
      store_(store),
      account_(account),
      stats_(stats) {}

std::vector<Frame> Sensor::CaptureBurst(uint32_t count) {
  std::vector<Frame> frames;
  frames.reserve(count);
  const uint32_t burst = ++bursts_;
  for (uint32_t i = 0; i < count; ++i) frames.push_back(Capture(burst));
  return frames;
}

Frame Sensor::Capture(uint32_t burst) {
  Frame frame;
  frame.index = next_index_++;
  // The index starts at 1, so at 30 frames per second the first frame is stamped 1000033333333 ns,
  // one period after the constant.
  frame.timestamp_ns = kFirstTimestampNs + int64_t{frame.index} * period_ns_;

  const int32_t buffer_id = store_.NewId();
  store_.Put(buffer_id, std::make_shared<const Image>(
                            DrawTestPattern(width_, height_, frame.index, frame.timestamp_ns)));
  frame.buffer = MakeHostBuffer(buffer_id, kSensorStreamId, frame.timestamp_ns, frame.index);
  account_.Captured(frame.buffer, frame.index, burst);

  // Auto-exposure hovers around its target from frame to frame.
  CaptureSettings settings;
  settings.timestamp_ns = frame.timestamp_ns;
  settings.frame_duration_ns = period_ns_;
  // Between 9 and 11 ms, both ends included. Exposure is drawn before sensitivity; changing that
  // order changes the values a seed gives.
  settings.exposure_ns = std::uniform_int_distribution<int64_t>(9'000'000, 11'000'000)(rng_);
  settings.sensitivity = std::uniform_int_distribution<int32_t>(95, 110)(rng_);
  settings.request_id = static_cast<int32_t>(frame.index);
  frame.result = MakeCaptureResult(settings);
  ++stats_.frames_captured;
  return frame;
}

}  // namespace zelk::sim
