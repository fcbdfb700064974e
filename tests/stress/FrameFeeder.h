#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <thread>

#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "recorder/interfaces/ICameraModule.h"
#include "tests/stress/BufferAccount.h"

namespace zelk::stress {

// The host's two capture threads: one hands each frame's buffer to the module (Process), the
// other its capture result (AddResult). Buffers go in capture order; the results of each batch
// go in a shuffled order, and the two threads run free of each other, so a frame's result may
// come long before or after its buffer. A feeder may send each result in two parts, one call
// after the other, as a host that forwards partial results would.
class FrameFeeder {
 public:
  FrameFeeder(recorder::ICameraModule* module, BufferAccount& account, uint32_t seed);
  ~FrameFeeder();
  FrameFeeder(const FrameFeeder&) = delete;
  FrameFeeder& operator=(const FrameFeeder&) = delete;

  // Makes `frames` new frames and queues both halves of each; each result in `result_parts`
  // calls (1 or 2). With `repeat_buffers`, about one buffer in three is handed over twice in
  // a row, as a host that repeats a Process would; the module must still return it once.
  void Feed(uint32_t frames, uint32_t result_parts = 1, bool repeat_buffers = false)
      EXCLUDES(lock_);
  // Until every queued half has been added and the add has returned.
  void WaitDone() EXCLUDES(lock_);

 private:
  struct Handover {
    zelk::StreamBuffer buffer;
    bool twice;
  };
  struct Result {
    int64_t timestamp;
    int32_t request_id;
    uint32_t parts;
  };

  void BufferLoop() EXCLUDES(lock_);
  void ResultLoop() EXCLUDES(lock_);
  void HalfDone() EXCLUDES(lock_);

  recorder::ICameraModule* const module_;
  BufferAccount& account_;
  std::mt19937 shuffle_random_;  // the driver's, in Feed
  const uint32_t seed_;
  // Guards the two queues and the count of halves not yet added.
  android::Mutex lock_;
  // Broadcast on every change of what lock_ guards.
  android::Condition changed_;
  std::deque<Handover> buffers_ GUARDED_BY(lock_);
  std::deque<Result> results_ GUARDED_BY(lock_);
  uint64_t halves_left_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread buffer_thread_;
  std::thread result_thread_;
};

}  // namespace zelk::stress
