/*
 * Turns a batch of made-up frames into concurrent Process and AddResult calls on the module. Feed
 * queues a buffer and a result for each frame, and two worker threads drain the queues
 * independently. One counter under the shared lock covers queued and running adds, so WaitDone
 * returns only when it reaches zero. Destruction lets both workers empty their queues before
 * joining them.
 */
#include "tests/stress/FrameFeeder.h"

#include <algorithm>
#include <vector>

#include <camera/CameraMetadata.h>

#include "tests/stress/Watchdog.h"
#include "tests/support/TestData.h"

namespace zelk::stress {

// The threads are the last members declared, so the lock, queues and counters their loops use
// already exist when they start.
FrameFeeder::FrameFeeder(recorder::ICameraModule* module, BufferAccount& account, uint32_t seed)
    : module_(module),
      account_(account),
      shuffle_random_(seed),
      seed_(seed),
      buffer_thread_([this] { BufferLoop(); }),
      result_thread_([this] { ResultLoop(); }) {}

FrameFeeder::~FrameFeeder() {
  {
    // lock_ guards stopping_.
    android::Mutex::Autolock lock(lock_);
    stopping_ = true;
    changed_.broadcast();
  }
  buffer_thread_.join();
  result_thread_.join();
}

void FrameFeeder::Feed(uint32_t frames, uint32_t result_parts, bool repeat_buffers) {
  std::vector<Handover> buffers;
  std::vector<Result> results;
  for (uint32_t i = 0; i < frames; ++i) {
    const bool twice = repeat_buffers && shuffle_random_() % 3 == 0;
    buffers.push_back(Handover{account_.MakeInput(), twice});
    const zelk::StreamBuffer& buffer = buffers.back().buffer;
    results.push_back(Result{buffer.timestamp, buffer.buffer_id, result_parts});
  }
  // Only results are shuffled, and only within this batch; they still queue behind those of
  // earlier batches.
  std::shuffle(results.begin(), results.end(), shuffle_random_);
  // lock_ guards the queues and halves_left_.
  android::Mutex::Autolock lock(lock_);
  buffers_.insert(buffers_.end(), buffers.begin(), buffers.end());
  results_.insert(results_.end(), results.begin(), results.end());
  // Raised under the same lock as the queue inserts, so no worker can decrement first and wrap the
  // unsigned count. Five frames with two-part results add 5 * (1 + 2) = 15.
  halves_left_ += static_cast<uint64_t>(frames) * (1 + result_parts);
  changed_.broadcast();
}

void FrameFeeder::WaitDone() {
  // lock_ guards halves_left_.
  android::Mutex::Autolock lock(lock_);
  Where("waiting for the adds");
  while (halves_left_ > 0) changed_.wait(lock_);
}

void FrameFeeder::BufferLoop() {
  ThreadName name("buffers (Process)");
  std::mt19937 random(seed_ * 31u + 1u);
  for (;;) {
    Handover handover{};
    {
      // lock_ guards buffers_ and stopping_.
      android::Mutex::Autolock lock(lock_);
      Where("waiting for a buffer to hand over");
      while (!stopping_ && buffers_.empty()) changed_.wait(lock_);
      // An empty queue here means stopping_ is set; entries still queued at shutdown are handed
      // over first.
      if (buffers_.empty()) return;
      handover = buffers_.front();
      buffers_.pop_front();
    }
    if (random() % 4 == 0) std::this_thread::yield();
    // Recorded before Process, since the camera may fetch the buffer before that call returns.
    account_.Handed(handover.buffer);
    zelk::StreamBuffer buffer = handover.buffer;
    zelk::StreamBuffer unused{};
    Where("in Process");
    module_->Process(buffer, unused);
    // The repeat starts from a fresh copy and shares one HalfDone with the first call, matching
    // the single count Feed added.
    if (handover.twice) {
      buffer = handover.buffer;
      module_->Process(buffer, unused);
    }
    HalfDone();
  }
}

void FrameFeeder::ResultLoop() {
  ThreadName name("results (AddResult)");
  std::mt19937 random(seed_ * 31u + 2u);
  for (;;) {
    Result result{};
    {
      // lock_ guards results_ and stopping_.
      android::Mutex::Autolock lock(lock_);
      Where("waiting for a result to hand over");
      while (!stopping_ && results_.empty()) changed_.wait(lock_);
      if (results_.empty()) return;
      result = results_.front();
      results_.pop_front();
    }
    if (random() % 4 == 0) std::this_thread::yield();
    const android::CameraMetadata metadata =
        testing::MakeResult(result.timestamp, result.request_id);
    for (uint32_t part = 0; part < result.parts; ++part) {
      Where("in AddResult");
      module_->AddResult(&metadata);
      HalfDone();
    }
  }
}

void FrameFeeder::HalfDone() {
  // lock_ guards halves_left_.
  android::Mutex::Autolock lock(lock_);
  --halves_left_;
  // Workers and WaitDone wait on the same condition, so waking just one could miss WaitDone.
  changed_.broadcast();
}

}  // namespace zelk::stress
