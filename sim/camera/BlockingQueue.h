#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelk::sim {

// A queue between camera threads. It counts the items a consumer has taken and not yet
// finished (Done), so that a caller can wait until the work in hand is over. While held, Pop
// hands out nothing and the items stay queued.
template <typename T>
class BlockingQueue {
 public:
  void Push(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // items_
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  // Waits for an item; nothing once closed. Every item taken must be followed by Done().
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(mutex_);  // all members
    changed_.wait(lock, [this] { return closed_ || (!held_ && !items_.empty()); });
    if (closed_) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    ++in_hand_;
    return item;
  }

  void Done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // in_hand_
      --in_hand_;
    }
    changed_.notify_all();
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);  // held_
    held_ = true;
  }

  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // held_
      held_ = false;
    }
    changed_.notify_all();
  }

  // Waits until nothing is in hand and nothing can be taken; false if `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);  // all members
    return changed_.wait_for(lock, timeout,
                             [this] { return in_hand_ == 0 && (held_ || items_.empty()); });
  }

  // Takes out every queued item that `match` selects.
  template <typename Match>
  std::vector<T> RemoveIf(Match match) {
    std::vector<T> removed;
    std::lock_guard<std::mutex> lock(mutex_);  // items_
    for (auto it = items_.begin(); it != items_.end();) {
      if (match(*it)) {
        removed.push_back(std::move(*it));
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // closed_
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<T> items_;  // guarded by mutex_
  size_t in_hand_ = 0;   // guarded by mutex_
  bool held_ = false;    // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

}  // namespace zelk::sim
