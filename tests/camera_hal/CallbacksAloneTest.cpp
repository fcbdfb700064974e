// The exported Callbacks class on its own, as a host may use it: without a client a delivery
// is dropped, and with one it is forwarded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utils/RefBase.h>

#include "recorder/interfaces/Callbacks.h"
#include "tests/support/TestData.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;

TEST(CallbacksAloneTest, DeliveryWithoutAClientIsDroppedAndWithOneForwarded) {
  const android::sp<recorder::Callbacks> callbacks = new recorder::Callbacks();
  callbacks->DeliverBuffers(MakeBuffer(1, 10), MakeBuffer(2, 20));
  EXPECT_EQ(callbacks->NotifyValue(5), -22);

  const android::sp<NiceMock<MockClient>> client = new NiceMock<MockClient>();
  callbacks->SetCallbacks(client);
  EXPECT_CALL(*client, DeliverBuffers(_, _)).Times(1);
  callbacks->DeliverBuffers(MakeBuffer(1, 10), MakeBuffer(2, 20));
  callbacks->ClearCallbacks();
  callbacks->DeliverBuffers(MakeBuffer(3, 30), MakeBuffer(4, 40));
}

}  // namespace
}  // namespace zelk::testing
