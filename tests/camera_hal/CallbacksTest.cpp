// Forwarding to the registered client.

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

using recorder::IReprocessCallbacks;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Truly;

// The base fixture's constructor registers `client`, so this one, which runs after it, takes the
// client out again and each test registers its own. The tests then watch two things: the calls
// that reach the mock, and the client's strong count, which is 1 while the fixture alone holds it
// and 2 once the module does too.
class CallbacksTest : public CameraHalTest {
 protected:
  // Start from a module with no client.
  CallbacksTest() { hal->ClearCallbacks(); }
};

TEST_F(CallbacksTest, WithoutAClientNotifyFailsAndDeliveryIsDropped) {
  for (int32_t value : {0, 1, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(hal->NotifyValue(value), -22);
  EXPECT_CALL(*client, DeliverBuffers(_, _)).Times(0);
  hal->DeliverBuffers(MakeBuffer(1, 10), MakeBuffer(2, 20));
  // The constructor has already cleared the client, so this second clear must not release a
  // reference the module no longer holds; the count of 1 is the fixture's own.
  hal->ClearCallbacks();
  EXPECT_EQ(client->getStrongCount(), 1);
}

TEST_F(CallbacksTest, NotifyValuePassesValueAndStatusThrough) {
  hal->SetCallbacks(client);
  const struct {
    int32_t value;
    android::status_t status;
  } cases[] = {{0, 0}, {7, 5}, {-3, -22}, {INT32_MIN, INT32_MAX}};
  for (const auto& c : cases) {
    EXPECT_CALL(*client, NotifyValue(c.value)).WillOnce(Return(c.status));
    EXPECT_EQ(hal->NotifyValue(c.value), c.status);
  }
}

TEST_F(CallbacksTest, DeliverBuffersHandsOverBothRecordsWholeAndInOrder) {
  hal->SetCallbacks(client);
  const zelk::StreamBuffer input = MakeBuffer(1, 10);
  const zelk::StreamBuffer output = MakeBuffer(2, 20);
  // Comparing whole records by their bytes catches a lost field, and since the two differ in id
  // and timestamp, swapped arguments fail too.
  EXPECT_CALL(
      *client,
      DeliverBuffers(Truly([&](const zelk::StreamBuffer& b) { return SameBytes(b, input); }),
                     Truly([&](const zelk::StreamBuffer& b) { return SameBytes(b, output); })));
  hal->DeliverBuffers(input, output);
}

// A client that, when the module drops its last reference, records the count of the client
// that replaced it.
class WatchingClient : public NiceMock<MockClient> {
 public:
  // The successor is kept as a raw pointer because an sp here would add to the very count being
  // measured. Both it and `seen` must outlive this object, whose destructor uses them.
  explicit WatchingClient(const android::sp<MockClient>& successor, int32_t* seen)
      : successor_(successor.get()), seen_(seen) {}
  ~WatchingClient() override { *seen_ = successor_->getStrongCount(); }

 private:
  MockClient* successor_;
  int32_t* seen_;
};

TEST_F(CallbacksTest, ReplacingAClientTakesTheNewReferenceFirst) {
  int32_t successor_count_when_dropped = 0;
  // No sp to the old client stays in the test, so the module holds its last reference and the next
  // SetCallbacks destroys it.
  hal->SetCallbacks(new WatchingClient(client, &successor_count_when_dropped));
  // Converting to the interface type beforehand spares the call below a temporary sp, which would
  // raise the count the old client sees. The test holds two references here, so the expected count
  // is 3.
  const android::sp<IReprocessCallbacks> successor = client;
  const int32_t held_by_test = client->getStrongCount();
  hal->SetCallbacks(successor);
  // The old client went with its last reference, by which time the module held the new one.
  EXPECT_EQ(successor_count_when_dropped, held_by_test + 1);
  EXPECT_EQ(client->getStrongCount(), held_by_test + 1);
  EXPECT_CALL(*client, NotifyValue(4)).WillOnce(Return(0));
  EXPECT_EQ(hal->NotifyValue(4), 0);
}

TEST_F(CallbacksTest, RegisteringTheSameClientAgainKeepsOneReference) {
  hal->SetCallbacks(client);
  hal->SetCallbacks(client);
  // One reference is the fixture's and one the module's; a registration that failed to release the
  // earlier reference would show 3.
  EXPECT_EQ(client->getStrongCount(), 2);
}

TEST_F(CallbacksTest, EmptyClientAndClearBothUnregister) {
  for (bool clear_with_empty_sp : {true, false}) {
    hal->SetCallbacks(client);
    ASSERT_EQ(client->getStrongCount(), 2);
    if (clear_with_empty_sp) {
      hal->SetCallbacks(android::sp<IReprocessCallbacks>());
    } else {
      hal->ClearCallbacks();
    }
    EXPECT_EQ(client->getStrongCount(), 1);
    EXPECT_EQ(hal->NotifyValue(1), -22);
    // Clearing after either way of unregistering must leave the count at 1, not release twice.
    hal->ClearCallbacks();
    EXPECT_EQ(client->getStrongCount(), 1);
  }
}

}  // namespace
}  // namespace zelk::testing
