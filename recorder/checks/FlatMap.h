#pragma once

// A hash map of integer keys for the checks' per-frame bookkeeping: open addressing with linear
// probing in one array, so that a find, an insert or an erase costs a few loads and no
// allocation once the array has grown to the backlog's size.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::recorder::checks {

template <typename Key, typename Value>
class FlatMap {
 public:
  // Starts with room for a few frames, so that no probe needs to test for an empty array.
  FlatMap() { Allocate(kFirstCapacity); }

  Value* Find(Key key) {
    for (size_t i = Home(key);; i = Next(i)) {
      Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }

  // The value of `key`, inserted as Value{} if absent. Only an insert tests for growth.
  Value& FindOrInsert(Key key) {
    size_t i = Home(key);
    for (; slots_[i].used; i = Next(i)) {
      if (slots_[i].key == key) return slots_[i].value;
    }
    if (size_ >= grow_at_) return InsertAfterGrowing(key);
    slots_[i] = Slot{key, true, Value{}};
    ++size_;
    return slots_[i].value;
  }

  void Erase(Key key) {
    for (size_t i = Home(key); slots_[i].used; i = Next(i)) {
      if (slots_[i].key == key) return EraseAt(i);
    }
  }

  // Erases the entry whose value `value` (from Find or FindOrInsert) is, without a probe.
  void EraseValue(Value* value) {
    const auto* slot =
        reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(value) - offsetof(Slot, value));
    EraseAt(static_cast<size_t>(slot - slots_.data()));
  }

  // Keeps the array, so a new configuration's frames need no allocation.
  void Clear() {
    for (Slot& slot : slots_) slot.used = false;
    size_ = 0;
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    Key key;
    bool used;
    Value value;
  };

  size_t Home(Key key) const {
    // Fibonacci hashing: timestamps a frame interval apart spread over the array.
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15u;
    const uint64_t mixed = static_cast<uint64_t>(static_cast<int64_t>(key)) * kGolden;
    return static_cast<size_t>(mixed >> shift_);
  }
  size_t Next(size_t i) const { return (i + 1) & mask_; }

  // Backward-shift deletion: the entries after the hole that may move into it do, so no probe
  // ever stops early at a hole.
  void EraseAt(size_t hole) {
    for (size_t i = Next(hole); slots_[i].used; i = Next(i)) {
      const size_t home = Home(slots_[i].key);
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole].used = false;
    --size_;
  }

  static constexpr size_t kFirstCapacity = 16;

  void Allocate(size_t capacity) {
    slots_.assign(capacity, Slot{Key{}, false, Value{}});
    mask_ = capacity - 1;
    // Kept at most half full, so that a probe meets a free slot within a few steps.
    grow_at_ = capacity / 2;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    size_ = 0;
  }

  Value& InsertAfterGrowing(Key key) __attribute__((noinline)) {
    std::vector<Slot> old;
    old.swap(slots_);
    Allocate(2 * old.size());
    for (const Slot& slot : old) {
      if (slot.used) FindOrInsert(slot.key) = slot.value;
    }
    return FindOrInsert(key);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  // The array's size less one (it is a power of two): kept so that a probe step needs no
  // division by the slot's size.
  size_t mask_ = 0;
  // The size at which an insert grows the array first.
  size_t grow_at_ = 0;
  unsigned shift_ = 64;
};

}  // namespace zelk::recorder::checks
