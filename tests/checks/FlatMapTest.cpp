// The checks' flat map against std::unordered_map on random sequences: finds, inserts and both
// kinds of erase, across growth, with keys few enough that probes collide and wrap around the
// array's end, so that every backward shift of an erase is tried.

#include "recorder/checks/FlatMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

namespace zelk::recorder::checks {
namespace {

struct Case {
  const char* name;
  int64_t key_range;  // keys drawn from [-key_range / 2, key_range / 2)
  int64_t key_step;   // and multiplied by this, as frame timestamps are
  unsigned steps;
};

class FlatMapTest : public ::testing::TestWithParam<Case> {};

// Every key the model holds is found with its value, and a few it does not hold are not.
void ExpectSameContents(FlatMap<int64_t, int32_t>& map,
                        const std::unordered_map<int64_t, int32_t>& model, const Case& c,
                        unsigned step) {
  ASSERT_EQ(map.size(), model.size()) << "step " << step;
  for (const auto& [key, value] : model) {
    const int32_t* found = map.Find(key);
    ASSERT_NE(found, nullptr) << "key " << key << " lost at step " << step;
    EXPECT_EQ(*found, value) << "key " << key << " at step " << step;
  }
  for (int64_t k = -c.key_range / 2; k < c.key_range / 2; ++k) {
    const int64_t key = k * c.key_step;
    if (model.count(key) == 0) {
      ASSERT_EQ(map.Find(key), nullptr) << "key " << key;
    }
  }
}

TEST_P(FlatMapTest, HoldsWhatAMapHoldsAfterEachStep) {
  const Case& c = GetParam();
  std::mt19937_64 random(20270103);
  FlatMap<int64_t, int32_t> map;
  std::unordered_map<int64_t, int32_t> model;
  for (unsigned step = 0; step < c.steps; ++step) {
    const int64_t key =
        (static_cast<int64_t>(random() % static_cast<uint64_t>(c.key_range)) - c.key_range / 2) *
        c.key_step;
    const auto value = static_cast<int32_t>(step);
    switch (random() % 8) {
      case 0:
      case 1:
      case 2:
        map.FindOrInsert(key) = value;
        model[key] = value;
        break;
      case 3:
        // An insert starts from Value{}; a find of a held key keeps what it holds.
        EXPECT_EQ(map.FindOrInsert(key), model[key]) << "step " << step;
        break;
      case 4:
      case 5:
        map.Erase(key);
        model.erase(key);
        break;
      case 6:
        if (int32_t* found = map.Find(key); found != nullptr) map.EraseValue(found);
        model.erase(key);
        break;
      default:
        if (random() % 64 == 0) {
          map.Clear();
          model.clear();
        }
        break;
    }
    ExpectSameContents(map, model, c, step);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, FlatMapTest,
                         ::testing::Values(Case{"AFewKeysInTheFirstArray", 12, 1, 3000},
                                           Case{"TimestampsAFrameApart", 40, 33'333'333, 3000},
                                           Case{"EnoughKeysToGrowSeveralTimes", 600, 1, 6000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::recorder::checks
