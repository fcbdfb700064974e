// A real input whose first bytes hold the address its in-flight record gets inside the module.
// Record addresses cannot be foreseen, so this program replaces the global allocator: once armed,
// the next allocation of an in-flight record's size gets a slot chosen here. It is a program of
// its own, so that no other test runs on this allocator.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <utils/List.h>

#include "tests/camera_hal/CameraHalFixture.h"

namespace {

// The size of one node of a list of buffers, the allocation that holds an in-flight record.
struct BufferListNode : android::List<zelk::StreamBuffer> {
  static constexpr std::size_t kSize = sizeof(_Node);
};

// A place for one allocation the test chooses, aligned as operator new aligns.
struct Slot {
  alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char bytes[BufferListNode::kSize];
};
// Releasing one never frees it.
Slot g_slots[2];

// Armed on one thread only: the module's allocations for this test run on the test's thread.
thread_local void* t_armed_slot = nullptr;
thread_local bool t_slot_taken = false;

bool IsSlot(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto first = reinterpret_cast<std::uintptr_t>(&g_slots[0]);
  return address >= first && address < first + sizeof(g_slots);
}

void* Allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  void* p = nullptr;
  const std::size_t alignment = std::max(sizeof(void*), static_cast<std::size_t>(align));
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}

void Release(void* p) {
  if (!IsSlot(p)) std::free(p);
}

// While alive, the next allocation of a node's size on this thread gets `slot`.
class NextNodeAt {
 public:
  explicit NextNodeAt(void* slot) {
    t_armed_slot = slot;
    t_slot_taken = false;
  }
  ~NextNodeAt() { t_armed_slot = nullptr; }
  NextNodeAt(const NextNodeAt&) = delete;
  NextNodeAt& operator=(const NextNodeAt&) = delete;

  bool Taken() const { return t_slot_taken; }
};

}  // namespace

void* operator new(std::size_t size) {
  if (t_armed_slot != nullptr && size == BufferListNode::kSize) {
    void* slot = t_armed_slot;
    t_armed_slot = nullptr;
    t_slot_taken = true;
    return slot;
  }
  return Allocate(size);
}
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

namespace zelk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Where a buffer appended to a list sits when its node is placed at `slot`.
std::uintptr_t BufferAddressInNodeAt(void* slot) {
  android::List<zelk::StreamBuffer> probe;
  const NextNodeAt placed(slot);
  probe.push_back(zelk::StreamBuffer{});
  EXPECT_TRUE(placed.Taken());
  return reinterpret_cast<std::uintptr_t>(&*--probe.end());
}

class InputNamingItsRecordTest : public CameraHalTest {};

TEST_F(InputNamingItsRecordTest,
       AnInputWhoseBytesNameItsOwnInFlightRecordStillGoesBackAtItsGiveBack) {
  void* const record_slot = g_slots[0].bytes;
  const std::uintptr_t record = BufferAddressInNodeAt(g_slots[1].bytes) -
                                reinterpret_cast<std::uintptr_t>(g_slots[1].bytes) +
                                reinterpret_cast<std::uintptr_t>(record_slot);
  zelk::StreamBuffer real = MakeBuffer(5, 500);
  std::memcpy(real.host_reserved0, &record, sizeof(record));

  Configure(1);
  zelk::StreamBuffer queued = real, unused{};
  hal->Process(queued, unused);
  const android::CameraMetadata result = MakeResult(500, 1);
  hal->AddResult(&result);
  host.ClearCalls();

  zelk::StreamBuffer input{};
  {
    const NextNodeAt placed(record_slot);
    host.FetchInput(input);
    // Otherwise the record went elsewhere and this test shows nothing.
    ASSERT_TRUE(placed.Taken());
  }
  ASSERT_TRUE(SameBytes(input, real));

  // The module's empty buffer, handed out while the input is in flight, still goes back as
  // nothing.
  zelk::StreamBuffer empty{};
  host.FetchInput(empty);
  ASSERT_TRUE(SameBytes(empty, ModuleEmptyBuffer()));
  host.GiveBackInput(empty);
  EXPECT_THAT(host.Calls(), IsEmpty());

  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 5)));
  ASSERT_EQ(host.Records().size(), 1u);
  EXPECT_TRUE(SameBytes(host.Records()[0].buffer, real));

  // Nothing of it stayed in flight to go back a second time.
  host.ClearCalls();
  ASSERT_EQ(hal->Delete(), 0);
  EXPECT_THAT(host.Calls(), ElementsAre(DeleteCall(kInputStreamId), DeleteCall(kOutputStreamId)));
}

}  // namespace
}  // namespace zelk::testing
