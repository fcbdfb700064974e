#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <utils/Mutex.h>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::stress {

// What happened to every buffer of a stress run, kept by the fake host. Input buffers are made
// by the source stream, handed to the module, fetched by the camera, given back, and returned
// by the module to the source stream; or returned without a fetch (a refused request, a
// replaced buffer, a request outstanding at Delete); or dropped by the module without being
// returned (frames never submitted). A fetched input goes back exactly once, and not while the
// camera holds it, unless Delete tears the streams down. Outputs are made by the camera and
// delivered through the module to the client, which returns them through ReturnBuff, or go
// straight back from the module when no client is registered; an output whose stream was
// deleted before delivery is discarded by the host.
//
// Each event is checked when it happens (a second fetch or return of one buffer, a record that
// did not come through whole, a buffer nobody made); Check() adds the end-of-run balance.
class BufferAccount {
 public:
  // Ids at or above this belong to output buffers, below it to input buffers.
  static constexpr int32_t kOutputIdBase = 1'000'000'000;

  explicit BufferAccount(int32_t source_stream_id);

  // The source stream makes the next frame's buffer; its timestamp is unique.
  zelk::StreamBuffer MakeInput();
  void Handed(const zelk::StreamBuffer& input);
  // The camera fetched `input`: a buffer handed to the module, or the module's empty buffer.
  // Returns true for the empty buffer.
  bool Fetched(const zelk::StreamBuffer& input);
  // The camera lets go of `input`, just before it gives it back.
  void GivingBack(const zelk::StreamBuffer& input);
  // While set, the module may return inputs the camera still holds: Delete is running.
  void SetTeardown(bool teardown) { teardown_.store(teardown); }
  // The camera makes the output for a fetched input, on `output_stream_id`.
  zelk::StreamBuffer MakeOutput(int32_t output_stream_id, const zelk::StreamBuffer& input);
  // The camera is about to hand `output` to the module's output callback.
  void OutputOffered(const zelk::StreamBuffer& output);
  void OutputDiscarded(const zelk::StreamBuffer& output);
  // The client received an output; `input` is what the module passed beside it.
  void OutputDelivered(const zelk::StreamBuffer& input, const zelk::StreamBuffer& output);
  // ReturnHostBuffer: an input going back to the source stream or an output to its stream.
  // Returns the host's status: 0, or -EINVAL for a buffer or stream the host does not know.
  int32_t Returned(int32_t stream_id, const zelk::StreamBuffer& buffer);

  // Totals, kept as atomics so that the watchdog may print them while threads hang.
  struct Counters {
    std::atomic<uint64_t> made{0};
    std::atomic<uint64_t> handed{0};
    std::atomic<uint64_t> fetched{0};
    std::atomic<uint64_t> empty_fetches{0};
    std::atomic<uint64_t> given_back{0};
    std::atomic<uint64_t> inputs_returned{0};
    std::atomic<uint64_t> inputs_returned_unfetched{0};
    std::atomic<uint64_t> outputs_made{0};
    std::atomic<uint64_t> outputs_discarded{0};
    std::atomic<uint64_t> outputs_delivered{0};
    std::atomic<uint64_t> outputs_returned{0};
    std::atomic<uint64_t> outputs_returned_undelivered{0};  // by the module, without a client
    std::atomic<uint64_t> violations{0};
  };
  const Counters& counters() const { return counters_; }
  void Print(std::FILE* out) const;

  // After the run, with every thread quiet. Returns one line per problem: an event that broke
  // the rules, or a buffer whose life does not balance. Also fills `dropped`, the number of
  // handed buffers that the module never let the camera fetch and never returned.
  std::vector<std::string> Check(uint64_t* dropped) const EXCLUDES(lock_);

 private:
  struct Input {
    int64_t timestamp = 0;
    uint32_t handed = 0;
    uint32_t fetched = 0;
    uint32_t returned = 0;
    bool held = false;  // fetched and not yet let go by the camera
    bool returned_in_teardown = false;
  };
  struct Output {
    int32_t stream_id = 0;
    int64_t timestamp = 0;
    bool offered = false;  // handed to the module's output callback
    uint32_t delivered = 0;
    uint32_t discarded = 0;
    uint32_t returned = 0;
    uint32_t returned_undelivered = 0;
  };

  Input* FindInput(int32_t id) REQUIRES(lock_);
  Output* FindOutput(int32_t id) REQUIRES(lock_);
  void Violation(std::string what) REQUIRES(lock_);
  int32_t InputReturned(int32_t stream_id, const zelk::StreamBuffer& buffer) REQUIRES(lock_);
  int32_t OutputReturned(int32_t stream_id, const zelk::StreamBuffer& buffer) REQUIRES(lock_);

  const int32_t source_stream_id_;
  Counters counters_;
  std::atomic<bool> teardown_{false};
  // Guards the records; a leaf lock, taken inside host calls and never held across one.
  mutable android::Mutex lock_;
  std::vector<Input> inputs_ GUARDED_BY(lock_);    // index: id - 1
  std::vector<Output> outputs_ GUARDED_BY(lock_);  // index: id - kOutputIdBase
  std::vector<std::string> violations_ GUARDED_BY(lock_);
};

// The module's empty buffer: all zero except -1 at byte 84.
bool IsEmptyBuffer(const zelk::StreamBuffer& buffer);

}  // namespace zelk::stress
