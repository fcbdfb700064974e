// The recording's word of an event's thread, kind and where, in both its forms: the whole word
// of 64-bit builds and the two halves of 32-bit ARM, each compiled here on any build.

#include "recorder/checks/EventWord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace zelk::recorder::checks {
namespace {

template <typename Word>
class EventWordTest : public ::testing::Test {};

using Words = ::testing::Types<WholeThreadKindWhere, HalvedThreadKindWhere>;
struct WordNames {
  template <typename Word>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Word, WholeThreadKindWhere> ? "Whole" : "Halved";
  }
};
TYPED_TEST_SUITE(EventWordTest, Words, WordNames);

// A word reads back what was stored last, each half whole: a thread id with its top bit set, and
// kinds and wheres in every byte of the upper half.
TYPED_TEST(EventWordTest, LoadsWhatWasStoredLast) {
  TypeParam word;
  EXPECT_EQ(word.Load(), 0u);
  for (const uint64_t value :
       {uint64_t{0x0000000100000001}, uint64_t{0x00ab0cde80000007}, uint64_t{0xfedcba9876543210},
        uint64_t{0x000000ff00001234}, uint64_t{0}}) {
    word.Store(value);
    EXPECT_EQ(word.Load(), value) << std::hex << value;
  }
}

}  // namespace
}  // namespace zelk::recorder::checks
