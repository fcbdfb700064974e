#include "recorder/checks/HeldIndex.h"

namespace zelk::recorder::checks {

HeldIndex::Finding HeldIndex::BufferArrives(const Record& buffer) {
  const Finding finding = Classify(buffer);
  if (finding.meets != Meets::kNewerRecord) TakeBuffer(buffer);
  return finding;
}

HeldIndex::Finding HeldIndex::Classify(const Record& buffer) {
  const TimestampEntry* frame = by_timestamp_.Find(buffer.timestamp);
  if (frame != nullptr && frame->pending == Half::kBuffer &&
      frame->pending_id == buffer.buffer_id && frame->pending_stream == buffer.stream_id) {
    return Finding{Meets::kNewerRecord, buffer, true};
  }
  if (const IdentityEntry* held = by_identity_.Find(buffer.buffer_id); held != nullptr) {
    // The record again after its frame paired is named as such, before an unpaired copy.
    const bool same_paired_record = held->paired > 0 && held->paired_ts == buffer.timestamp &&
                                    held->paired_stream == buffer.stream_id;
    if (held->pending > 0 && !same_paired_record) {
      return Finding{Meets::kHeldIdentity,
                     Record{buffer.buffer_id, held->pending_stream, held->pending_ts}, true};
    }
    return Finding{Meets::kHeldIdentity,
                   Record{buffer.buffer_id, held->paired_stream, held->paired_ts}, false};
  }
  if (frame != nullptr && frame->ever_paired && (frame->paired > 0 || frame->recent > 0)) {
    const Record paired{frame->paired_id, frame->paired_stream, buffer.timestamp};
    if (frame->paired == 0 && paired.buffer_id == buffer.buffer_id &&
        paired.stream_id == buffer.stream_id) {
      return Finding{Meets::kRecordOfASubmittedFrame, paired, false};
    }
    return Finding{Meets::kPairedTimestamp, paired, frame->paired > 0};
  }
  return Finding{Meets::kNothing, buffer, false};
}

void HeldIndex::TakeBuffer(const Record& buffer) {
  TimestampEntry& frame = by_timestamp_.FindOrInsert(buffer.timestamp);
  if (frame.pending == Half::kResult) {
    Pair(frame, buffer.timestamp, buffer.buffer_id, buffer.stream_id);
    return;
  }
  const bool replaces = frame.pending == Half::kBuffer;
  const int32_t replaced = frame.pending_id;
  frame.pending = Half::kBuffer;
  frame.pending_id = buffer.buffer_id;
  frame.pending_stream = buffer.stream_id;
  // `frame` is not used past this point: the identity map is another array.
  if (replaces) ForgetUnpairedIdentity(replaced);
  IdentityEntry& identity = by_identity_.FindOrInsert(buffer.buffer_id);
  ++identity.pending;
  identity.pending_stream = buffer.stream_id;
  identity.pending_ts = buffer.timestamp;
}

void HeldIndex::Pair(TimestampEntry& frame, int64_t timestamp, int32_t id, int32_t stream) {
  frame.pending = Half::kNone;
  ++frame.paired;
  frame.ever_paired = true;
  frame.paired_id = id;
  frame.paired_stream = stream;
  IdentityEntry& identity = by_identity_.FindOrInsert(id);
  ++identity.paired;
  identity.paired_stream = stream;
  identity.paired_ts = timestamp;
}

HeldIndex::ResultMeets HeldIndex::ResultArrives(int64_t timestamp) {
  TimestampEntry& frame = by_timestamp_.FindOrInsert(timestamp);
  if (frame.pending == Half::kResult) return ResultMeets::kPendingFrame;
  if (frame.pending == Half::kBuffer) {
    const int32_t id = frame.pending_id;
    Pair(frame, timestamp, id, frame.pending_stream);
    ForgetUnpairedIdentity(id);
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
    const int64_t oldest = recent_[slot];
    if (TimestampEntry* gone = by_timestamp_.Find(oldest); gone != nullptr && gone->recent > 0) {
      --gone->recent;
      EraseIfEmpty(oldest);
    }
  }
  recent_[slot] = timestamp;
  ++submissions_;
  ++by_timestamp_.FindOrInsert(timestamp).recent;
}

void HeldIndex::InputReturned(const Record& input) {
  const IdentityEntry* identity = by_identity_.Find(input.buffer_id);
  if (identity == nullptr || identity->paired == 0) return;
  ForgetPairedIdentity(input.buffer_id);
  if (TimestampEntry* frame = by_timestamp_.Find(input.timestamp);
      frame != nullptr && frame->paired > 0) {
    --frame->paired;
    EraseIfEmpty(input.timestamp);
  }
}

void HeldIndex::UnpairedBufferDropped(const Record& buffer) {
  ForgetUnpairedIdentity(buffer.buffer_id);
  if (TimestampEntry* frame = by_timestamp_.Find(buffer.timestamp); frame != nullptr) {
    frame->pending = Half::kNone;
    EraseIfEmpty(buffer.timestamp);
  }
}

void HeldIndex::UnpairedResultDropped(int64_t timestamp) {
  if (TimestampEntry* frame = by_timestamp_.Find(timestamp); frame != nullptr) {
    frame->pending = Half::kNone;
    EraseIfEmpty(timestamp);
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
  if (identity->pending == 0 && identity->paired == 0) by_identity_.Erase(id);
}

void HeldIndex::ForgetPairedIdentity(int32_t id) {
  IdentityEntry* identity = by_identity_.Find(id);
  if (identity == nullptr || identity->paired == 0) return;
  --identity->paired;
  if (identity->pending == 0 && identity->paired == 0) by_identity_.Erase(id);
}

void HeldIndex::EraseIfEmpty(int64_t timestamp) {
  const TimestampEntry* frame = by_timestamp_.Find(timestamp);
  if (frame != nullptr && frame->pending == Half::kNone && frame->paired == 0 &&
      frame->recent == 0) {
    by_timestamp_.Erase(timestamp);
  }
}

}  // namespace zelk::recorder::checks
