// The account's verdicts: each breach of the module's side of the contract is caught, and the
// module's documented behaviour is not taken for one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/camera/HostBuffer.h"
#include "sim/report/BufferAccount.h"
#include "tests/support/TestData.h"

namespace zelk::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int32_t kInput = 1;
constexpr int32_t kOutput = 2;
constexpr int32_t kOutputStream = 101;

// One frame through the module as it should go: the input is fetched and returned to the
// sensor stream, the output is delivered and returned to its stream.
void CleanFrame(BufferAccount& account) {
  account.Created(kInput, BufferKind::kInput, kSensorStreamId);
  account.HandedToModule(kInput);
  account.Fetched(MakeHostBuffer(kInput, kSensorStreamId, 1000, 1), account.ReturnsSoFar());
  account.GivenBack(kInput);
  account.Returned(kInput, kSensorStreamId, 0);
  account.Created(kOutput, BufferKind::kOutput, kOutputStream);
  account.HandedToModule(kOutput);
  account.DeliveredToClient(kOutput);
  account.Returned(kOutput, kOutputStream, 0);
}

struct BreachCase {
  const char* name;
  std::function<void(BufferAccount&)> after_clean_frame;
  const char* breach;  // nullptr: no breach
};

void PrintTo(const BreachCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BreachCase>& BreachCases() {
  static const std::vector<BreachCase> cases = {
      {"CleanFrame", [](BufferAccount&) {}, nullptr},
      {"InputReturnedTwice", [](BufferAccount& a) { a.Returned(kInput, kSensorStreamId, 0); },
       "buffer 1 returned 2 times"},
      {"OutputReturnedTwice", [](BufferAccount& a) { a.Returned(kOutput, kOutputStream, 0); },
       "buffer 2 returned 2 times"},
      {"OutputNeverReturned",
       [](BufferAccount& a) {
         a.Created(3, BufferKind::kOutput, kOutputStream);
         a.HandedToModule(3);
         a.DeliveredToClient(3);
       },
       "output buffer 3 never returned"},
      {"InputReturnedToTheOutputStream",
       [](BufferAccount& a) {
         a.Created(3, BufferKind::kInput, kSensorStreamId);
         a.HandedToModule(3);
         a.Returned(3, kOutputStream, 0);
       },
       "input buffer 3 returned to stream 101, not 1"},
      {"FetchOfABufferNeverQueued",
       [](BufferAccount& a) {
         a.Fetched(MakeHostBuffer(9, kSensorStreamId, 1000, 9), a.ReturnsSoFar());
       },
       "fetch of buffer 9, which was never queued"},
      {"FetchAfterReturn",
       [](BufferAccount& a) {
         a.Fetched(MakeHostBuffer(kInput, kSensorStreamId, 1000, 1), a.ReturnsSoFar());
       },
       "fetch of buffer 1 after its return"},
      {"ReturnOfABufferNeverHeld", [](BufferAccount& a) { a.Returned(9, kSensorStreamId, 0); },
       "return of buffer 9, which the module never held"},
      {"DeliveryAfterDelete",
       [](BufferAccount& a) {
         a.ModuleDeleted();
         a.DeliveredToClient(kOutput);
       },
       "DeliverBuffers of buffer 2 after Delete"},
      {"SubmissionAfterDelete",
       [](BufferAccount& a) {
         a.ModuleDeleted();
         a.CallAfterDelete("SubmitReprocRequest");
       },
       "SubmitReprocRequest after Delete"},
      // Documented behaviour, not breaches: an empty hand-over when the queue was emptied, a
      // queued input dropped at a burst end, a return the host refused.
      {"EmptyFetch",
       [](BufferAccount& a) { a.Fetched(zelk::testing::ModuleEmptyBuffer(), a.ReturnsSoFar()); },
       nullptr},
      // The module's burst end returned the input on another thread while the fetch that
      // moved it in flight was still on its way back to the camera.
      {"ReturnRacingTheFetch",
       [](BufferAccount& a) {
         a.Created(3, BufferKind::kInput, kSensorStreamId);
         a.HandedToModule(3);
         const uint64_t before_fetch = a.ReturnsSoFar();
         a.Returned(3, kSensorStreamId, 0);
         a.Fetched(MakeHostBuffer(3, kSensorStreamId, 2000, 3), before_fetch);
       },
       nullptr},
      {"DroppedInput",
       [](BufferAccount& a) {
         a.Created(3, BufferKind::kInput, kSensorStreamId);
         a.HandedToModule(3);
       },
       nullptr},
      {"RefusedReturn",
       [](BufferAccount& a) {
         a.Created(3, BufferKind::kInput, kSensorStreamId);
         a.HandedToModule(3);
         a.Returned(3, kSensorStreamId, -5);
       },
       nullptr},
  };
  return cases;
}

class BufferAccountBreachTest : public ::testing::TestWithParam<BreachCase> {};

TEST_P(BufferAccountBreachTest, JudgesTheFrame) {
  BufferAccount account(kSensorStreamId);
  CleanFrame(account);
  GetParam().after_clean_frame(account);
  if (GetParam().breach == nullptr) {
    EXPECT_THAT(account.Breaches(), ::testing::IsEmpty());
  } else {
    EXPECT_THAT(account.Breaches(), ElementsAre(HasSubstr(GetParam().breach)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferAccountBreachTest, ::testing::ValuesIn(BreachCases()),
                         [](const auto& named) { return std::string(named.param.name); });

// Breaches seen as they happen are listed up to a limit; the rest are still counted.
TEST(BufferAccountTest, BreachesBeyondTheListedOnesAreCounted) {
  BufferAccount account(kSensorStreamId);
  for (int32_t id = 1000; id < 1070; ++id) account.Returned(id, kSensorStreamId, 0);
  const std::vector<std::string> breaches = account.Breaches();
  ASSERT_EQ(breaches.size(), 65u);
  EXPECT_THAT(breaches.front(), HasSubstr("return of buffer 1000, which the module never held"));
  EXPECT_EQ(breaches.back(), "... and 6 more like the above");
}

TEST(BufferAccountTest, TotalsCountEachFate) {
  BufferAccount account(kSensorStreamId);
  CleanFrame(account);
  account.Created(3, BufferKind::kInput, kSensorStreamId);
  account.HandedToModule(3);  // dropped
  account.Created(4, BufferKind::kInput, kSensorStreamId);
  account.HandedToModule(4);
  account.Returned(4, kSensorStreamId, -5);  // refused
  account.Fetched(zelk::testing::ModuleEmptyBuffer(), account.ReturnsSoFar());

  const BufferTotals totals = account.Totals();
  EXPECT_EQ(totals.inputs_created, 3u);
  EXPECT_EQ(totals.inputs_handed, 3u);
  EXPECT_EQ(totals.inputs_fetched, 1u);
  EXPECT_EQ(totals.inputs_returned, 1u);
  EXPECT_EQ(totals.inputs_return_refused, 1u);
  EXPECT_EQ(totals.inputs_dropped, 1u);
  EXPECT_EQ(totals.outputs_delivered, 1u);
  EXPECT_EQ(totals.outputs_returned, 1u);
  EXPECT_EQ(totals.empty_fetches, 1u);
  EXPECT_EQ(totals.returns_by_stream, (std::map<int32_t, uint64_t>{{1, 2}, {101, 1}}));
}

}  // namespace
}  // namespace zelk::sim::testing
