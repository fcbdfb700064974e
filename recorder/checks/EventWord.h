#pragma once

// An event's thread (the low half) and its kind and where (the high half, as `kind_where`), as
// the recording's slots keep them: one word where a 64-bit store is one instruction, two halves
// where it is not (32-bit ARM). Written and read relaxed: a dump runs while other threads
// record, and tells a slot being written from its stamp.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace zelk::recorder::checks {

class WholeThreadKindWhere {
 public:
  void Store(uint64_t value) { word_.store(value, std::memory_order_relaxed); }
  uint64_t Load() const { return word_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> word_{0};
};

class HalvedThreadKindWhere {
 public:
  void Store(uint64_t value) {
    thread_.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
    kind_where_.store(static_cast<uint32_t>(value >> 32), std::memory_order_relaxed);
  }
  uint64_t Load() const {
    return thread_.load(std::memory_order_relaxed) |
           uint64_t{kind_where_.load(std::memory_order_relaxed)} << 32;
  }

 private:
  std::atomic<uint32_t> thread_{0};
  std::atomic<uint32_t> kind_where_{0};
};

using ThreadKindWhere =
    std::conditional_t<sizeof(void*) == 8, WholeThreadKindWhere, HalvedThreadKindWhere>;

}  // namespace zelk::recorder::checks
