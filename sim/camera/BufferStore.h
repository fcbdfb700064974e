#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zelk::sim {

// The pixels (or the encoded bytes) behind one host buffer.
struct Image {
  int32_t format = 0;  // HAL_PIXEL_FORMAT_*
  uint32_t width = 0;
  uint32_t height = 0;
  // YUV_420_888 is laid out planar here: Y, then U, then V at half width and height.
  // BLOB holds the JPEG file.
  std::vector<uint8_t> bytes;
};

// The memory behind the host's buffers, found by the buffer id that the StreamBuffer carries
// at byte 80. Hands out the ids; thread-safe.
class BufferStore {
 public:
  int32_t NewId() { return next_id_++; }
  void Put(int32_t buffer_id, std::shared_ptr<const Image> image);
  // Null if the id holds nothing (never stored, or already released).
  std::shared_ptr<const Image> Get(int32_t buffer_id) const;
  void Release(int32_t buffer_id);

 private:
  // From 0: a real buffer may carry id 0, the id of the module's all-zero records, so the
  // account must tell them apart by more than the id.
  std::atomic<int32_t> next_id_{0};
  mutable std::mutex mutex_;                                // guards images_
  std::map<int32_t, std::shared_ptr<const Image>> images_;  // guarded by mutex_
};

}  // namespace zelk::sim
