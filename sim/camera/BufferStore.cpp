/*
 * Keeps images by buffer id under one mutex; ownership is shared, so an image that Get has handed
 * out outlives its Release.
 */
#include "sim/camera/BufferStore.h"

#include <utility>

namespace zelk::sim {

void BufferStore::Put(int32_t buffer_id, std::shared_ptr<const Image> image) {
  std::lock_guard<std::mutex> lock(mutex_);  // images_
  images_[buffer_id] = std::move(image);
}

std::shared_ptr<const Image> BufferStore::Get(int32_t buffer_id) const {
  std::lock_guard<std::mutex> lock(mutex_);  // images_
  const auto found = images_.find(buffer_id);
  return found == images_.end() ? nullptr : found->second;
}

void BufferStore::Release(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // images_
  // An id that was never stored is accepted and changes nothing.
  images_.erase(buffer_id);
}

}  // namespace zelk::sim
