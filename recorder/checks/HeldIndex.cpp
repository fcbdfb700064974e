#include "recorder/checks/HeldIndex.h"

namespace zelk::recorder::checks {

// One probe of each map per add: the entries are found or made first, then classified.
HeldIndex::Finding HeldIndex::BufferArrives(const Record& buffer) {
  TimestampEntry& frame = by_timestamp_.FindOrInsert(buffer.timestamp);
  IdentityEntry& identity = by_identity_.FindOrInsert(buffer.buffer_id);
  const Finding finding = Classify(buffer, frame, identity);
  if (finding.meets != Meets::kNewerRecord) {
    TakeBuffer(buffer, IsRepeat(finding, buffer), frame, identity);
  }
  return finding;
}

HeldIndex::Finding HeldIndex::Classify(const Record& buffer, const TimestampEntry& frame,
                                       const IdentityEntry& identity) {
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

void HeldIndex::TakeBuffer(const Record& buffer, bool repeat, TimestampEntry& frame,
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

void HeldIndex::Pair(TimestampEntry& frame, IdentityEntry& identity, int64_t timestamp, int32_t id,
                     int32_t stream) {
  frame.pending = Half::kNone;
  ++frame.paired;
  frame.ever_paired = true;
  frame.paired_id = id;
  frame.paired_stream = stream;
  ++identity.paired;
  identity.paired_stream = stream;
  identity.paired_ts = timestamp;
}

HeldIndex::ResultMeets HeldIndex::ResultArrives(int64_t timestamp) {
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

void HeldIndex::Submitted(int64_t timestamp) {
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

void HeldIndex::InputReturned(const Record& input) {
  IdentityEntry* identity = by_identity_.Find(input.buffer_id);
  if (identity == nullptr || identity->paired == 0) return;
  ForgetPairedIdentity(identity);
  if (TimestampEntry* frame = by_timestamp_.Find(input.timestamp);
      frame != nullptr && frame->paired > 0) {
    --frame->paired;
    EraseIfEmpty(frame);
  }
}

bool HeldIndex::UnpairedBufferDropped(const Record& buffer) {
  ForgetUnpairedIdentity(buffer.buffer_id);
  TimestampEntry* frame = by_timestamp_.Find(buffer.timestamp);
  if (frame == nullptr || frame->pending != Half::kBuffer) return false;
  const bool repeat = frame->pending_repeat;
  frame->pending = Half::kNone;
  EraseIfEmpty(frame);
  return repeat;
}

void HeldIndex::UnpairedResultDropped(int64_t timestamp) {
  if (TimestampEntry* frame = by_timestamp_.Find(timestamp); frame != nullptr) {
    frame->pending = Half::kNone;
    EraseIfEmpty(frame);
  }
}

void HeldIndex::PairedFrameDropped(const Record& buffer) { InputReturned(buffer); }

void HeldIndex::Clear() {
  by_timestamp_.Clear();
  by_identity_.Clear();
  submissions_ = 0;
}

void HeldIndex::ForgetUnpairedIdentity(int32_t id) {
  IdentityEntry* identity = by_identity_.Find(id);
  if (identity == nullptr || identity->pending == 0) return;
  --identity->pending;
  EraseIfEmpty(identity);
}

void HeldIndex::ForgetPairedIdentity(IdentityEntry* identity) {
  --identity->paired;
  EraseIfEmpty(identity);
}

void HeldIndex::EraseIfEmpty(TimestampEntry* frame) {
  if (frame->pending == Half::kNone && frame->paired == 0 && frame->recent == 0) {
    by_timestamp_.EraseValue(frame);
  }
}

void HeldIndex::EraseIfEmpty(IdentityEntry* identity) {
  if (identity->pending == 0 && identity->paired == 0) by_identity_.EraseValue(identity);
}

}  // namespace zelk::recorder::checks
