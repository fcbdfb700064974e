// An entry's count is not one of its output formats, even when its value is the format asked
// for: 33 outputs of YUV do not offer BLOB (0x21 = 33).

#include <vector>

#include "tests/camera_hal/CameraHalFixture.h"

namespace zelk::testing {
namespace {

class FormatsMapCountTest : public CameraHalTest {};

TEST_F(FormatsMapCountTest, ACountEqualToTheOutputFormatIsNoOffer) {
  std::vector<int32_t> map = {kYuv, kBlob};
  map.insert(map.end(), static_cast<size_t>(kBlob), kYuv);
  EXPECT_EQ(hal->ValidateInput(MakeStaticMeta(map), MakeParam(kYuv), MakeParam(kBlob)), -22);
  EXPECT_EQ(hal->ValidateInput(MakeStaticMeta(map), MakeParam(kYuv), MakeParam(kYuv)), 0);
}

}  // namespace
}  // namespace zelk::testing
