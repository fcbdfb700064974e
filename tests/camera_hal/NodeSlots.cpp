// Replaces the global operator new and delete, forwarding to malloc and free, for the record
// address test alone.

#include "tests/camera_hal/NodeSlots.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zelk::testing {
namespace {

// Raw storage for exactly one node; no StreamBuffer is constructed here until a list places its
// node in it.
struct Slot {
  alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char bytes[BufferListNode::kSize];
};
// One contiguous array, which lets IsSlot test both slots with a single address range.
Slot g_slots[2];

constexpr int kArmedSlots = 2;
// Null entries mean nothing is armed, the state of a thread that never made a NextNodesAt.
thread_local void* t_armed_slots[kArmedSlots] = {};
// Both the index of the next slot to hand out and the count that Taken reports.
thread_local int t_slots_taken = 0;

}  // namespace

void* NodeSlot(int index) { return g_slots[index].bytes; }

// The armed state belongs to the thread, not the object, so a nested instance would overwrite the
// outer one's slots and count.
NextNodesAt::NextNodesAt(void* first, void* second) {
  t_armed_slots[0] = first;
  t_armed_slots[1] = second;
  t_slots_taken = 0;
}
NextNodesAt::~NextNodesAt() {
  t_armed_slots[0] = nullptr;
  t_armed_slots[1] = nullptr;
}
int NextNodesAt::Taken() const { return t_slots_taken; }

namespace {

// Compares integers because ordering pointers into unrelated objects is unspecified. The end is
// exclusive.
bool IsSlot(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto first = reinterpret_cast<std::uintptr_t>(&g_slots[0]);
  return address >= first && address < first + sizeof(g_slots);
}

// Size is the only test, so an unrelated allocation of the same size would take the slot; arm just
// before the one wanted. The count check comes first to keep the index below 2. A null entry
// leaves the count alone, so with one slot armed a second node goes to the heap.
void* TakeArmedSlot(std::size_t size) {
  if (size != BufferListNode::kSize || t_slots_taken == kArmedSlots) return nullptr;
  void* slot = t_armed_slots[t_slots_taken];
  if (slot != nullptr) ++t_slots_taken;
  return slot;
}

// Asks for one byte when size is 0, since malloc(0) may return null, which here must mean failure.
void* Allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// posix_memalign needs an alignment that is a multiple of the pointer size: with 8-byte pointers,
// a request for 4 is raised to 8.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
  void* p = nullptr;
  const std::size_t alignment = std::max(sizeof(void*), static_cast<std::size_t>(align));
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}

// Slots are static storage and must not reach free. Null is no slot, and free ignores it.
void Release(void* p) {
  if (!IsSlot(p)) std::free(p);
}

}  // namespace
}  // namespace zelk::testing

using zelk::testing::Allocate;
using zelk::testing::AllocateAligned;
using zelk::testing::Release;

void* operator new(std::size_t size) {
  if (void* slot = zelk::testing::TakeArmedSlot(size)) return slot;
  return Allocate(size);
}
// Calls Allocate rather than the plain form, so an array of a node's size never uses up an armed
// slot.
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
// The exception has to be caught here, as one leaving a noexcept function ends the program.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Every form of delete can share Release, because malloc and posix_memalign memory both go back
// through free, whatever the size or alignment.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
