#pragma once

// What one module holds, as the checks see it from the hooks: the buffers by identity and the
// frames by sensor timestamp, and the timestamps of its last submissions. It follows each add,
// submission, input return and drop, so that the per-add checks cost the same at any backlog
// instead of walking the module's lists.
//
// Not thread-safe: every hook that touches it runs under the module's buffer_lock_.

#include <array>
#include <cstddef>
#include <cstdint>

#include "recorder/checks/FlatMap.h"

namespace zelk::recorder::checks {

// A buffer record, by what the checks read of it.
struct Record {
  int32_t buffer_id;
  int32_t stream_id;
  int64_t timestamp;
};

// The frames submitted last, whose late results the checks recognise after their inputs have
// gone back.
inline constexpr size_t kRecentSubmissions = 64;

class HeldIndex {
 public:
  // What a buffer handed in meets, before the module pairs it.
  enum class Meets {
    kNothing,
    // The record of a buffer that waits unpaired under this timestamp, again: a newer copy.
    kNewerRecord,
    // Its identity is held by another record (`held`).
    kHeldIdentity,
    // The record of a frame submitted lately, whose input has gone back already.
    kRecordOfASubmittedFrame,
    // Another buffer (`held`) holds this timestamp in a paired or lately submitted frame.
    kPairedTimestamp,
  };
  struct Finding {
    Meets meets;
    Record held;
    // For kHeldIdentity: whether `held` waits unpaired; for kPairedTimestamp: whether the
    // module still holds it (paired), or only submitted it lately.
    bool held_unpaired;
  };
  // A second record of a buffer that went, or goes, to its request: kRecordOfASubmittedFrame,
  // or kHeldIdentity with the same record paired.
  static bool IsRepeat(const Finding& found, const Record& buffer) {
    return found.meets == Meets::kRecordOfASubmittedFrame ||
           (found.meets == Meets::kHeldIdentity && found.held.timestamp == buffer.timestamp &&
            found.held.stream_id == buffer.stream_id);
  }
  // Classifies `buffer` and takes it in as the module does.
  Finding BufferArrives(const Record& buffer);

  enum class ResultMeets { kPendingFrame, kPairedFrame, kSubmittedFrame, kNothing };
  // Classifies a result for `timestamp` and takes it in as the module does.
  ResultMeets ResultArrives(int64_t timestamp);

  // The module submits the oldest paired frame of `timestamp`.
  void Submitted(int64_t timestamp);
  // The module returns a paired frame's input to the host.
  void InputReturned(const Record& input);
  // The module clears an unpaired buffer (true if it was a repeated record, see IsRepeat), an
  // unpaired result or a paired frame not submitted.
  bool UnpairedBufferDropped(const Record& buffer);
  void UnpairedResultDropped(int64_t timestamp);
  void PairedFrameDropped(const Record& buffer);
  // Delete has emptied the module's lists: a new configuration may use the timestamps again.
  void Clear();

 private:
  enum class Half : uint8_t { kNone, kBuffer, kResult };
  struct TimestampEntry {
    // The pending entry of this timestamp (the module keeps at most one), and its buffer.
    Half pending;
    // The pending buffer is a repeated record (IsRepeat).
    bool pending_repeat;
    int32_t pending_id;
    int32_t pending_stream;
    // Paired frames of this timestamp the module holds: ready, queued or in flight.
    uint32_t paired;
    // Submissions of this timestamp among the last kRecentSubmissions.
    uint32_t recent;
    // The buffer paired last under this timestamp.
    bool ever_paired;
    int32_t paired_id;
    int32_t paired_stream;
  };
  struct IdentityEntry {
    uint32_t pending;
    uint32_t paired;
    // The records counted last.
    int32_t pending_stream;
    int32_t paired_stream;
    int64_t pending_ts;
    int64_t paired_ts;
  };

  static Finding Classify(const Record& buffer, const TimestampEntry& frame,
                          const IdentityEntry& identity);
  void TakeBuffer(const Record& buffer, bool repeat, TimestampEntry& frame,
                  IdentityEntry& identity);
  static void Pair(TimestampEntry& frame, IdentityEntry& identity, int64_t timestamp, int32_t id,
                   int32_t stream);
  void ForgetUnpairedIdentity(int32_t id);
  void ForgetPairedIdentity(IdentityEntry* identity);
  void EraseIfEmpty(TimestampEntry* frame);
  void EraseIfEmpty(IdentityEntry* identity);

  FlatMap<int64_t, TimestampEntry> by_timestamp_;
  FlatMap<int32_t, IdentityEntry> by_identity_;
  std::array<int64_t, kRecentSubmissions> recent_{};
  uint64_t submissions_ = 0;
};

}  // namespace zelk::recorder::checks
