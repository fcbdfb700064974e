/*
 * Owns at most one metadata block and gives it value semantics, with the C block functions doing
 * the entry-level work. A null block and a block without entries both count as empty. Updates edit
 * the block in place when it has enough free bytes; otherwise they write into a larger copy, which
 * then replaces the old block. Between getAndLock and a matching unlock, mutators refuse to touch
 * the block, so the raw pointer handed out stays usable. A process-wide counter tracks copies of
 * whole containers.
 */
#include <camera/CameraMetadata.h>

#include <atomic>
#include <cstdint>

#include <android/log.h>
#include <camera/CameraMetadataStats.h>

#include "camera_metadata_internal.h"

namespace android {
namespace {

// Counts copies between containers (copy, assignment, append). Reallocation for growth inside
// updateImpl is not counted.
std::atomic<uint64_t> g_deep_copies{0};

// Relaxed order is enough because no other memory is published through this counter.
void CountDeepCopy() { g_deep_copies.fetch_add(1, std::memory_order_relaxed); }

bool HasEntries(const camera_metadata_t* buffer) {
  return get_camera_metadata_entry_count(buffer) > 0;
}

// Tests whether data lies inside the block. The start check comes first so that the unsigned
// subtraction cannot wrap. A null buffer has size 0, so the result is then false.
bool PointsInto(const camera_metadata_t* buffer, const void* data) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  return address >= start && address - start < get_camera_metadata_size(buffer);
}

// An error line for a request that this layer serves but the platform's container rejects.
void ReportNoBlock(const char* operation) {
  __android_log_print(ANDROID_LOG_ERROR, "CameraMetadata",
                      "%s: the other container holds no metadata block", operation);
}

}  // namespace

uint64_t CameraMetadataDeepCopyCount() { return g_deep_copies.load(std::memory_order_relaxed); }

CameraMetadata::CameraMetadata() noexcept : mBuffer(nullptr), mLocked(false) {}

// The copy starts unlocked even if the source is locked. A source without entries yields a null
// block, as does a failed clone, so an allocation failure shows only as an empty container.
CameraMetadata::CameraMetadata(const CameraMetadata& other) noexcept
    : mBuffer(nullptr), mLocked(false) {
  if (!HasEntries(other.mBuffer)) return;
  mBuffer = clone_camera_metadata(other.mBuffer);
  if (mBuffer != nullptr) CountDeepCopy();
}

// Takes ownership: the block is later freed with free_camera_metadata, so the caller must not free
// it or give it to a second container.
CameraMetadata::CameraMetadata(camera_metadata_t* buffer) noexcept
    : mBuffer(buffer), mLocked(false) {}

// The clone is made before the old block is freed. A locked target silently keeps its contents.
CameraMetadata& CameraMetadata::operator=(const CameraMetadata& other) noexcept {
  if (this == &other || mLocked) return *this;
  camera_metadata_t* copy = nullptr;
  if (HasEntries(other.mBuffer)) {
    // On allocation failure the container ends up empty rather than holding stale entries.
    copy = clone_camera_metadata(other.mBuffer);
    if (copy != nullptr) CountDeepCopy();
  }
  free_camera_metadata(mBuffer);
  mBuffer = copy;
  return *this;
}

CameraMetadata::~CameraMetadata() { free_camera_metadata(mBuffer); }

bool CameraMetadata::isEmpty() const { return entryCount() == 0; }

size_t CameraMetadata::entryCount() const { return get_camera_metadata_entry_count(mBuffer); }

bool CameraMetadata::exists(uint32_t tag) const {
  return mBuffer != nullptr && find_camera_metadata_ro_entry(mBuffer, tag, nullptr) == 0;
}

// Works while locked. For a missing tag the result keeps the requested tag with count 0 and null
// data.
camera_metadata_ro_entry CameraMetadata::find(uint32_t tag) const {
  camera_metadata_ro_entry entry{};
  entry.tag = tag;
  if (mBuffer != nullptr) find_camera_metadata_ro_entry(mBuffer, tag, &entry);
  return entry;
}

// The returned pointer allows writes into the block, so a locked container reports every tag as
// missing. A later update or erase can move or free the values it points to.
camera_metadata_entry CameraMetadata::find(uint32_t tag) {
  camera_metadata_entry entry{};
  entry.tag = tag;
  if (mBuffer != nullptr && !mLocked) find_camera_metadata_entry(mBuffer, tag, &entry);
  return entry;
}

// Each typed overload passes its own type constant, and updateImpl rejects it with BAD_VALUE if
// the tag is defined with another type.
status_t CameraMetadata::update(uint32_t tag, const uint8_t* data, size_t data_count) {
  return updateImpl(tag, TYPE_BYTE, data, data_count);
}

status_t CameraMetadata::update(uint32_t tag, const int32_t* data, size_t data_count) {
  return updateImpl(tag, TYPE_INT32, data, data_count);
}

status_t CameraMetadata::update(uint32_t tag, const float* data, size_t data_count) {
  return updateImpl(tag, TYPE_FLOAT, data, data_count);
}

status_t CameraMetadata::update(uint32_t tag, const int64_t* data, size_t data_count) {
  return updateImpl(tag, TYPE_INT64, data, data_count);
}

status_t CameraMetadata::update(uint32_t tag, const double* data, size_t data_count) {
  return updateImpl(tag, TYPE_DOUBLE, data, data_count);
}

status_t CameraMetadata::update(uint32_t tag, const camera_metadata_rational_t* data,
                                size_t data_count) {
  return updateImpl(tag, TYPE_RATIONAL, data, data_count);
}

status_t CameraMetadata::update(const camera_metadata_ro_entry& entry) {
  return updateImpl(entry.tag, entry.type, entry.data.u8, entry.count);
}

status_t CameraMetadata::updateImpl(uint32_t tag, uint8_t type, const void* data,
                                    size_t data_count) {
  using zelk::metadata::kEntrySize;
  using zelk::metadata::kHeaderSize;
  using zelk::metadata::kMaxBlockSize;

  if (mLocked) return INVALID_OPERATION;
  const int tag_type = get_camera_metadata_tag_type(tag);
  if (tag_type < 0 || tag_type != type) return BAD_VALUE;
  if (data == nullptr && data_count > 0) return BAD_VALUE;
  const size_t data_size = calculate_camera_metadata_entry_data_size(type, data_count);
  if (data_size == SIZE_MAX) return BAD_VALUE;
  const size_t new_bytes = kEntrySize + data_size;

  camera_metadata_entry_t old{};
  const bool found = mBuffer != nullptr && find_camera_metadata_entry(mBuffer, tag, &old) == 0;
  // Bytes the existing entry gives back. Values of up to 4 bytes sit in the entry and others are
  // padded to 8: one int32 costs 16 bytes, three cost 16 + 16 = 32.
  const size_t old_bytes =
      found ? kEntrySize + calculate_camera_metadata_entry_data_size(old.type, old.count) : 0;
  const size_t used = mBuffer != nullptr ? get_camera_metadata_compact_size(mBuffer) : kHeaderSize;
  const size_t kept = used - old_bytes;
  // Subtracting from the limit, rather than adding to kept, avoids overflow.
  if (new_bytes > kMaxBlockSize - kept) return BAD_VALUE;
  // For a first int32 in a null container: 24 + 16 = 40 needed, and GrowthCapacity then asks for
  // 256.
  const size_t needed = kept + new_bytes;

  // Values taken from this block must survive the move of later values: write into a copy
  // then, while the old block still holds them.
  const bool must_copy = mBuffer == nullptr || needed > get_camera_metadata_size(mBuffer) ||
                         (new_bytes != old_bytes && data_count > 0 && PointsInto(mBuffer, data));
  camera_metadata_t* target = mBuffer;
  if (must_copy) {
    target = zelk::metadata::CopyWithCapacity(
        mBuffer, zelk::metadata::GrowthCapacity(get_camera_metadata_size(mBuffer), needed));
    if (target == nullptr) return NO_MEMORY;
  }
  // old.index is also valid in the copy, because CopyWithCapacity keeps the entry order.
  const int result =
      found ? update_camera_metadata_entry(target, old.index, data, data_count, nullptr)
            : add_camera_metadata_entry(target, tag, data, data_count);
  // On failure only a fresh copy is freed; the container still owns its original block.
  if (result != 0) {
    if (target != mBuffer) free_camera_metadata(target);
    return BAD_VALUE;
  }
  if (target != mBuffer) {
    // Freed only now, since data may point into the old block.
    free_camera_metadata(mBuffer);
    mBuffer = target;
  }
  return OK;
}

// Erasing an absent tag succeeds. If append left duplicates of a tag, only the first is removed.
status_t CameraMetadata::erase(uint32_t tag) {
  if (mLocked) return INVALID_OPERATION;
  camera_metadata_entry_t entry{};
  if (mBuffer == nullptr || find_camera_metadata_entry(mBuffer, tag, &entry) != 0) return OK;
  return delete_camera_metadata_entry(mBuffer, entry.index) == 0 ? OK : BAD_VALUE;
}

status_t CameraMetadata::append(const CameraMetadata& other) {
  // The platform's container reads the other side's entry count through its block: appending a
  // container that never held one fails there. Say so here, where it is harmless.
  if (other.mBuffer == nullptr) ReportNoBlock("append");
  return append(other.mBuffer);
}

// Adds entries without merging tags: if both sides hold a tag, both entries stay and find returns
// the one that was here first.
status_t CameraMetadata::append(const camera_metadata_t* other) {
  using zelk::metadata::kHeaderSize;
  using zelk::metadata::kMaxBlockSize;

  if (mLocked) return INVALID_OPERATION;
  if (!HasEntries(other)) return OK;
  // Self-append never gets here, since other would then have entries too.
  if (!HasEntries(mBuffer)) {
    camera_metadata_t* copy = clone_camera_metadata(other);
    if (copy == nullptr) return NO_MEMORY;
    free_camera_metadata(mBuffer);
    mBuffer = copy;
    CountDeepCopy();
    return OK;
  }
  const size_t used = get_camera_metadata_compact_size(mBuffer);
  // The header is not appended. Two int32 entries of one value each have compact size 56 and so
  // add 32 bytes.
  const size_t appended = get_camera_metadata_compact_size(other) - kHeaderSize;
  if (appended > get_camera_metadata_size(mBuffer) - used) {
    if (appended > kMaxBlockSize - used) return BAD_VALUE;
    camera_metadata_t* grown = zelk::metadata::CopyWithCapacity(
        mBuffer,
        zelk::metadata::GrowthCapacity(get_camera_metadata_size(mBuffer), used + appended));
    if (grown == nullptr) return NO_MEMORY;
    // `other` may be the old block, so it is freed only after the copy.
    append_camera_metadata(grown, other);
    free_camera_metadata(mBuffer);
    mBuffer = grown;
  } else {
    // The free bytes were just checked to suffice in total, and append_camera_metadata shifts the
    // data area if the entry table alone is short.
    append_camera_metadata(mBuffer, other);
  }
  CountDeepCopy();
  return OK;
}

void CameraMetadata::clear() {
  if (mLocked) return;
  free_camera_metadata(mBuffer);
  mBuffer = nullptr;
}

void CameraMetadata::swap(CameraMetadata& other) {
  if (mLocked || other.mLocked) return;
  camera_metadata_t* mine = mBuffer;
  mBuffer = other.mBuffer;
  other.mBuffer = mine;
}

void CameraMetadata::acquire(CameraMetadata& other) {
  // Without the self check, the container would free its own block and end up empty.
  if (this == &other || mLocked || other.mLocked) return;
  // The platform's container checks the block it takes over and logs errors for a missing
  // one; a caller that relies on acquiring an empty container would log on the device.
  if (other.mBuffer == nullptr) ReportNoBlock("acquire");
  free_camera_metadata(mBuffer);
  mBuffer = other.mBuffer;
  other.mBuffer = nullptr;
}

// The caller becomes the owner and must free the block. Null means either locked or holding no
// block.
camera_metadata_t* CameraMetadata::release() {
  if (mLocked) return nullptr;
  camera_metadata_t* buffer = mBuffer;
  mBuffer = nullptr;
  return buffer;
}

// Locks even when there is no block; unlock must then be given null. Locks do not nest: one unlock
// ends any number of getAndLock calls.
const camera_metadata_t* CameraMetadata::getAndLock() const {
  mLocked = true;
  return mBuffer;
}

status_t CameraMetadata::unlock(const camera_metadata_t* buffer) const {
  if (!mLocked) return INVALID_OPERATION;
  // Only the pointer that getAndLock returned opens the lock; a mismatch leaves it locked.
  if (buffer != mBuffer) return BAD_VALUE;
  mLocked = false;
  return OK;
}

}  // namespace android
