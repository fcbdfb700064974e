// Owning C++ wrapper of a camera metadata block.
#ifndef CAMERA_CAMERA_METADATA_H
#define CAMERA_CAMERA_METADATA_H

#include <cstddef>
#include <cstdint>

#include <system/camera_metadata.h>
#include <utils/Errors.h>

namespace android {

// Holds at most one block, allocated on first use. Copies are deep (one allocation and one
// memcpy); swap and acquire move blocks without copying. Nothing throws: allocation failure
// gives NO_MEMORY, or an empty container from a copy.
//
// While locked by getAndLock() every change fails with INVALID_OPERATION (void ones do
// nothing), so the pointer handed out stays valid until unlock().
class CameraMetadata {
 public:
  CameraMetadata() noexcept;
  CameraMetadata(const CameraMetadata& other) noexcept;
  // Takes ownership of `buffer` (from allocate_camera_metadata or clone_camera_metadata).
  explicit CameraMetadata(camera_metadata_t* buffer) noexcept;
  CameraMetadata& operator=(const CameraMetadata& other) noexcept;
  virtual ~CameraMetadata();

  bool isEmpty() const;
  size_t entryCount() const;
  // True also for an entry that holds no value.
  bool exists(uint32_t tag) const;

  // The first entry with `tag`; count 0 and null data if there is none or it holds no value.
  // The data stays valid until the container changes. The mutable view is empty while locked.
  camera_metadata_ro_entry find(uint32_t tag) const;
  camera_metadata_entry find(uint32_t tag);

  // Replaces the first entry with `tag`, or adds one. `data_count` 0 makes an entry holding no
  // value. BAD_VALUE for an unknown tag, a type not the tag's, null data with a count, or a
  // size too large; the container is then unchanged. `data` may point into this container.
  status_t update(uint32_t tag, const uint8_t* data, size_t data_count);
  status_t update(uint32_t tag, const int32_t* data, size_t data_count);
  status_t update(uint32_t tag, const float* data, size_t data_count);
  status_t update(uint32_t tag, const int64_t* data, size_t data_count);
  status_t update(uint32_t tag, const double* data, size_t data_count);
  status_t update(uint32_t tag, const camera_metadata_rational_t* data, size_t data_count);
  status_t update(const camera_metadata_ro_entry& entry);

  // Removes the first entry with `tag`; OK if there is none.
  status_t erase(uint32_t tag);

  // Appends all entries of `other` in order; duplicated tags are kept, so find() still gives
  // the earlier entry. `other` may be this container.
  status_t append(const CameraMetadata& other);
  status_t append(const camera_metadata_t* other);

  void clear();
  void swap(CameraMetadata& other);
  // Takes `other`'s block, leaving `other` empty; frees the block held before.
  void acquire(CameraMetadata& other);
  // Hands the block to the caller (free with free_camera_metadata); null if locked or none.
  camera_metadata_t* release();

  // The block (null if none was allocated), readable until unlock().
  const camera_metadata_t* getAndLock() const;
  // BAD_VALUE for a pointer other than the one getAndLock() gave, INVALID_OPERATION if not
  // locked.
  status_t unlock(const camera_metadata_t* buffer) const;

 private:
  status_t updateImpl(uint32_t tag, uint8_t type, const void* data, size_t data_count);

  camera_metadata_t* mBuffer;
  mutable bool mLocked;
};

#if defined(__arm__)
static_assert(sizeof(CameraMetadata) == 12, "vptr, buffer pointer and lock flag");
#endif

}  // namespace android

#endif  // CAMERA_CAMERA_METADATA_H
