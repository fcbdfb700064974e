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

// The per-frame steps, inlined into their hooks, so that a hook makes its probes without a call
// (each is called from one place, where the compiler would keep the call).

// One probe of each map per add: the entries are found or made first, then classified.
inline __attribute__((always_inline)) HeldIndex::Finding HeldIndex::BufferArrives(
    const Record& buffer) {
  TimestampEntry& frame = by_timestamp_.FindOrInsert(buffer.timestamp);
  IdentityEntry& identity = by_identity_.FindOrInsert(buffer.buffer_id);
  const Finding finding = Classify(buffer, frame, identity);
  if (finding.meets != Meets::kNewerRecord) {
    TakeBuffer(buffer, IsRepeat(finding, buffer), frame, identity);
  }
  return finding;
}

inline __attribute__((always_inline)) HeldIndex::Finding HeldIndex::Classify(
    const Record& buffer, const TimestampEntry& frame, const IdentityEntry& identity) {
  if (frame.pending == Half::kBuffer && frame.pending_id == buffer.buffer_id &&
      frame.pending_stream == buffer.stream_id) {
    return Finding{Meets::kNewerRecord, buffer, true};
  }
  if (identity.pending > 0 || identity.paired > 0) {
    // The record again after its frame paired is named as such, before an unpaired copy.
    const bool same_paired_record = identity.paired > 0 && identity.paired_ts == buffer.timestamp &&
                                    identity.paired_stream == buffer.stream_id;
    if (identity.pending > 0 && !same_paired_record) {
      return Finding{Meets::kHeldIdentity,
                     Record{buffer.buffer_id, identity.pending_stream, identity.pending_ts}, true};
    }
    return Finding{Meets::kHeldIdentity,
                   Record{buffer.buffer_id, identity.paired_stream, identity.paired_ts}, false};
  }
  if (frame.ever_paired && (frame.paired > 0 || frame.recent > 0)) {
    const Record paired{frame.paired_id, frame.paired_stream, buffer.timestamp};
    if (frame.paired == 0 && paired.buffer_id == buffer.buffer_id &&
        paired.stream_id == buffer.stream_id) {
      return Finding{Meets::kRecordOfASubmittedFrame, paired, false};
    }
    return Finding{Meets::kPairedTimestamp, paired, frame.paired > 0};
  }
  return Finding{Meets::kNothing, buffer, false};
}

inline void HeldIndex::TakeBuffer(const Record& buffer, bool repeat, TimestampEntry& frame,
                                  IdentityEntry& identity) {
  if (frame.pending == Half::kResult) {
    Pair(frame, identity, buffer.timestamp, buffer.buffer_id, buffer.stream_id);
    return;
  }
  // Another buffer for a pending frame replaces its buffer, which goes back.
  const bool replaces = frame.pending == Half::kBuffer;
  const int32_t replaced = frame.pending_id;
  frame.pending = Half::kBuffer;
  frame.pending_repeat = repeat;
  frame.pending_id = buffer.buffer_id;
  frame.pending_stream = buffer.stream_id;
  if (!(replaces && replaced == buffer.buffer_id)) ++identity.pending;
  identity.pending_stream = buffer.stream_id;
  identity.pending_ts = buffer.timestamp;
  // Last: an erase in the identity map may move the entry `identity` refers to.
  if (replaces && replaced != buffer.buffer_id) ForgetUnpairedIdentity(replaced);
}

inline void HeldIndex::Pair(TimestampEntry& frame, IdentityEntry& identity, int64_t timestamp,
                            int32_t id, int32_t stream) {
  frame.pending = Half::kNone;
  ++frame.paired;
  frame.ever_paired = true;
  frame.paired_id = id;
  frame.paired_stream = stream;
  ++identity.paired;
  identity.paired_stream = stream;
  identity.paired_ts = timestamp;
}

inline __attribute__((always_inline)) HeldIndex::ResultMeets HeldIndex::ResultArrives(
    int64_t timestamp) {
  TimestampEntry& frame = by_timestamp_.FindOrInsert(timestamp);
  if (frame.pending == Half::kResult) return ResultMeets::kPendingFrame;
  if (frame.pending == Half::kBuffer) {
    IdentityEntry* identity = by_identity_.Find(frame.pending_id);
    if (identity != nullptr) {
      if (identity->pending > 0) --identity->pending;
      Pair(frame, *identity, timestamp, frame.pending_id, frame.pending_stream);
    }
    return ResultMeets::kPendingFrame;
  }
  frame.pending = Half::kResult;
  if (frame.paired > 0) return ResultMeets::kPairedFrame;
  if (frame.recent > 0) return ResultMeets::kSubmittedFrame;
  return ResultMeets::kNothing;
}

inline __attribute__((always_inline)) void HeldIndex::Submitted(int64_t timestamp) {
  const size_t slot = static_cast<size_t>(submissions_ % kRecentSubmissions);
  if (submissions_ >= kRecentSubmissions) {
    if (TimestampEntry* gone = by_timestamp_.Find(recent_[slot]);
        gone != nullptr && gone->recent > 0) {
      --gone->recent;
      EraseIfEmpty(gone);
    }
  }
  recent_[slot] = timestamp;
  ++submissions_;
  ++by_timestamp_.FindOrInsert(timestamp).recent;
}

inline __attribute__((always_inline)) void HeldIndex::InputReturned(const Record& input) {
  // A buffer of a pending frame that another replaced goes back too: its timestamp holds no
  // paired frame, and a paired record under its identity stays held.
  TimestampEntry* frame = by_timestamp_.Find(input.timestamp);
  if (frame == nullptr || frame->paired == 0) return;
  IdentityEntry* identity = by_identity_.Find(input.buffer_id);
  if (identity == nullptr || identity->paired == 0) return;
  ForgetPairedIdentity(identity);
  --frame->paired;
  EraseIfEmpty(frame);
}

inline void HeldIndex::ForgetPairedIdentity(IdentityEntry* identity) {
  --identity->paired;
  EraseIfEmpty(identity);
}

inline void HeldIndex::EraseIfEmpty(TimestampEntry* frame) {
  if (frame->pending == Half::kNone && frame->paired == 0 && frame->recent == 0) {
    by_timestamp_.EraseValue(frame);
  }
}

inline void HeldIndex::EraseIfEmpty(IdentityEntry* identity) {
  if (identity->pending == 0 && identity->paired == 0) by_identity_.EraseValue(identity);
}

}  // namespace zelk::recorder::checks
