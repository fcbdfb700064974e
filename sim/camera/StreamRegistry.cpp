/*
 * Hands out stream ids, keeps the live streams and runs callbacks on them outside the lock.
 * WithStream raises a per-stream count before a callback and lowers it afterwards; Remove takes
 * the stream out of the live map and then waits for that count to reach zero.
 */
#include "sim/camera/StreamRegistry.h"

#include <utility>

namespace zelk::sim {

int32_t StreamRegistry::Add(StreamInfo info) {
  std::lock_guard<std::mutex> lock(mutex_);  // next_id_, live_, existed_
  info.id = next_id_++;
  existed_.insert(info.id);
  const int32_t id = info.id;
  live_.emplace(id, std::move(info));
  return id;
}

bool StreamRegistry::Remove(int32_t stream_id) {
  std::unique_lock<std::mutex> lock(mutex_);  // live_, running_
  // Erasing comes before the wait: from here WithStream finds no stream, so the count can only
  // fall. A callback must not remove its own stream, since it would wait for itself.
  if (live_.erase(stream_id) == 0) return false;
  callback_done_.wait(lock, [&] { return running_[stream_id] == 0; });
  return true;
}

bool StreamRegistry::Existed(int32_t stream_id) const {
  std::lock_guard<std::mutex> lock(mutex_);  // existed_
  return existed_.count(stream_id) > 0;
}

std::optional<StreamInfo> StreamRegistry::Find(int32_t stream_id) const {
  std::lock_guard<std::mutex> lock(mutex_);  // live_
  const auto found = live_.find(stream_id);
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

std::vector<int32_t> StreamRegistry::LiveIds() const {
  std::vector<int32_t> ids;
  std::lock_guard<std::mutex> lock(mutex_);  // live_
  for (const auto& entry : live_) ids.push_back(entry.first);
  return ids;
}

bool StreamRegistry::WithStream(int32_t stream_id,
                                const std::function<void(const StreamInfo&)>& call) {
  std::optional<StreamInfo> info;
  {
    std::lock_guard<std::mutex> lock(mutex_);  // live_, running_
    const auto found = live_.find(stream_id);
    if (found == live_.end()) return false;
    // The copy keeps the callbacks usable while they run, even after Remove has erased the map
    // entry.
    info = found->second;
    ++running_[stream_id];
  }
  call(*info);  // the module may call the host from here: no lock of ours is held
  {
    std::lock_guard<std::mutex> lock(mutex_);  // running_
    --running_[stream_id];
  }
  callback_done_.notify_all();
  return true;
}

}  // namespace zelk::sim
