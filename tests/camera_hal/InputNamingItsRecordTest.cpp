// A real input whose first bytes hold the address its in-flight record gets inside the module.
// Record addresses cannot be foreseen, so this program replaces the global allocator: once armed,
// the next allocation of an in-flight record's size gets a slot chosen here. It is a program of
// its own, so that no other test runs on this allocator.

#include <cstdint>
#include <cstring>

#include "tests/camera_hal/CameraHalFixture.h"
#include "tests/camera_hal/NodeSlots.h"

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
  void* const record_slot = NodeSlot(0);
  const std::uintptr_t record = BufferAddressInNodeAt(NodeSlot(1)) -
                                reinterpret_cast<std::uintptr_t>(NodeSlot(1)) +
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

// The same for the copy queued when its frame is submitted: it is still fetched as itself, not
// taken for the place of a request whose input went back.
TEST_F(InputNamingItsRecordTest, AnInputWhoseBytesNameItsOwnQueuedRecordIsStillFetchedAsItself) {
  void* const record_slot = NodeSlot(0);
  const std::uintptr_t record = BufferAddressInNodeAt(NodeSlot(1)) -
                                reinterpret_cast<std::uintptr_t>(NodeSlot(1)) +
                                reinterpret_cast<std::uintptr_t>(record_slot);
  zelk::StreamBuffer real = MakeBuffer(5, 500);
  std::memcpy(real.host_reserved0, &record, sizeof(record));

  Configure(1);
  zelk::StreamBuffer queued = real, unused{};
  hal->Process(queued, unused);
  const android::CameraMetadata result = MakeResult(500, 1);
  {
    const NextNodeAt placed(record_slot);
    hal->AddResult(&result);  // submits: the queued copy's node is the first one made
    ASSERT_TRUE(placed.Taken());
  }
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  EXPECT_TRUE(SameBytes(input, real));
  EXPECT_THAT(log.Lines(), IsEmpty());
  host.ClearCalls();
  host.GiveBackInput(input);
  EXPECT_THAT(host.Calls(), ElementsAre(ReturnHostBufferCall(kSourceStreamId, 5)));
}

}  // namespace
}  // namespace zelk::testing
