#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <camera/CameraMetadata.h>

#include "recorder/interfaces/StreamBuffer.h"
#include "sim/camera/BufferStore.h"
#include "sim/report/BufferAccount.h"
#include "sim/report/RunStats.h"

namespace zelk::sim {

// One captured frame, in its two halves: the buffer (its pixels are in the BufferStore under
// the buffer's id) and the capture result.
struct Frame {
  uint32_t index = 0;  // 1 for the first frame of the run
  int64_t timestamp_ns = 0;
  zelk::StreamBuffer buffer{};
  android::CameraMetadata result;
};

// The simulated image sensor: draws each frame's test pattern into a new buffer of the
// sensor stream and reports the settings it captured with. Used from one thread.
class Sensor {
 public:
  // `frame_rate` is frames per second; 0 means as fast as possible, with timestamps spaced as
  // at 30 frames per second.
  Sensor(uint32_t width, uint32_t height, double frame_rate, uint64_t seed, BufferStore& store,
         BufferAccount& account, RunStats& stats);

  // The next `count` frames, captured together as one burst.
  std::vector<Frame> CaptureBurst(uint32_t count);

 private:
  Frame Capture(uint32_t burst);

  const uint32_t width_;
  const uint32_t height_;
  const int64_t period_ns_;
  std::mt19937_64 rng_;
  BufferStore& store_;
  BufferAccount& account_;
  RunStats& stats_;
  uint32_t next_index_ = 1;
  uint32_t bursts_ = 0;
};

}  // namespace zelk::sim
