#include "recorder/checks/HeldIndex.h"

namespace zelk::recorder::checks {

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

}  // namespace zelk::recorder::checks
