// The container's edges: null arguments to the entry getters, the sizes at the block limit,
// the sorted mark across an append, and the deep-copy counter's own value.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <camera/CameraMetadata.h>
#include <camera/CameraMetadataStats.h>
#include <gtest/gtest.h>
#include <system/camera_metadata.h>

namespace {

struct BlockDeleter {
  void operator()(camera_metadata_t* block) const { free_camera_metadata(block); }
};
using Block = std::unique_ptr<camera_metadata_t, BlockDeleter>;

// The largest block the layer makes, and its fixed parts.
constexpr size_t kMaxBlock = size_t{1} << 28;
constexpr size_t kHeader = 24;
constexpr size_t kEntry = 16;

// The counter counts this process's deep copies, from 0: checked before any test has copied.
class DeepCopyCountStartsAtZero : public ::testing::Environment {
 public:
  void SetUp() override { EXPECT_EQ(android::CameraMetadataDeepCopyCount(), 0u); }
};
const auto* const kDeepCopyCountCheck =
    ::testing::AddGlobalTestEnvironment(new DeepCopyCountStartsAtZero);

TEST(CameraMetadataEdges, DeepCopiesAreCountedOneEach) {
  android::CameraMetadata original;
  const int32_t value = 1;
  ASSERT_EQ(original.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  const uint64_t before = android::CameraMetadataDeepCopyCount();
  const android::CameraMetadata first(original);
  android::CameraMetadata second;
  second = first;
  EXPECT_EQ(android::CameraMetadataDeepCopyCount(), before + 2);
  EXPECT_EQ(second.entryCount(), 1u);
}

TEST(CameraMetadataEdges, NullBlockOrEntryArgumentsAreRefused) {
  Block block(allocate_camera_metadata(1, 0));
  const int32_t value = 3;
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1), 0);
  camera_metadata_entry_t entry{};
  camera_metadata_ro_entry_t ro_entry{};
  const camera_metadata_t* const_block = block.get();
  EXPECT_EQ(get_camera_metadata_entry(nullptr, 0, &entry), -EINVAL);
  EXPECT_EQ(get_camera_metadata_entry(block.get(), 0, nullptr), -EINVAL);
  EXPECT_EQ(get_camera_metadata_ro_entry(nullptr, 0, &ro_entry), -EINVAL);
  EXPECT_EQ(get_camera_metadata_ro_entry(const_block, 0, nullptr), -EINVAL);
  EXPECT_EQ(find_camera_metadata_ro_entry(nullptr, ANDROID_JPEG_ORIENTATION, &ro_entry), -EINVAL);
  // Answered, and the entry read back, once both are given.
  ASSERT_EQ(get_camera_metadata_ro_entry(const_block, 0, &ro_entry), 0);
  EXPECT_EQ(ro_entry.data.i32[0], 3);
}

struct SizeCase {
  const char* name;
  size_t entries;
  size_t data;
  size_t expected;  // SIZE_MAX: no block can be that large
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MetadataSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MetadataSizeTest, IsExactUpToTheLimitAndRefusedPastIt) {
  EXPECT_EQ(calculate_camera_metadata_size(GetParam().entries, GetParam().data),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, MetadataSizeTest,
    ::testing::Values(
        SizeCase{"DataFillsTheLimit", 0, kMaxBlock - kHeader, kMaxBlock},
        SizeCase{"DataOneBytePast", 0, kMaxBlock - kHeader + 1, SIZE_MAX},
        SizeCase{"HugeDataCount", 0, SIZE_MAX - 8, SIZE_MAX},
        SizeCase{"EntryAndDataFillTheLimit", 1, kMaxBlock - kHeader - kEntry, kMaxBlock},
        SizeCase{"EntryAndDataOneBytePast", 1, kMaxBlock - kHeader - kEntry + 1, SIZE_MAX},
        SizeCase{"EntriesFillTheLimit", (kMaxBlock - kHeader) / kEntry, 0,
                 kHeader + (kMaxBlock - kHeader) / kEntry* kEntry},
        SizeCase{"OneEntryTooMany", (kMaxBlock - kHeader) / kEntry + 1, 0, SIZE_MAX},
        // An entry whose values take the whole limit fits no block.
        SizeCase{"EntryWithTheLimitsWorthOfData", 1, kMaxBlock, SIZE_MAX}),
    [](const auto& param_info) { return param_info.param.name; });

// The data size of an entry is its values' bytes, padded to 8, up to the limit, even when, as
// at the limit itself, no block can then hold the entry; beyond the limit it is SIZE_MAX.
struct DataSizeCase {
  const char* name;
  uint8_t type;
  size_t count;
  size_t expected;
};
void PrintTo(const DataSizeCase& c, std::ostream* os) { *os << c.name; }

class EntryDataSizeTest : public ::testing::TestWithParam<DataSizeCase> {};

TEST_P(EntryDataSizeTest, IsTheValuesBytesUpToTheLimit) {
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(GetParam().type, GetParam().count),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EntryDataSizeTest,
    ::testing::Values(DataSizeCase{"BytesAtTheLimit", TYPE_BYTE, kMaxBlock, kMaxBlock},
                      DataSizeCase{"BytesOnePast", TYPE_BYTE, kMaxBlock + 1, SIZE_MAX},
                      DataSizeCase{"Int64sAtTheLimit", TYPE_INT64, kMaxBlock / 8, kMaxBlock},
                      DataSizeCase{"Int64sOnePast", TYPE_INT64, kMaxBlock / 8 + 1, SIZE_MAX},
                      DataSizeCase{"PaddedBelowTheLimit", TYPE_BYTE, kMaxBlock - 7, kMaxBlock}),
    [](const auto& param_info) { return param_info.param.name; });

// Two updates that each fit a block but not together: the second is refused as too large,
// and the container keeps the first.
TEST(CameraMetadataEdges, SecondOfTwoLargeUpdatesIsRefused) {
  constexpr size_t kLarge = size_t{150} << 20;
  const std::vector<uint8_t> values(kLarge, 0x5A);
  android::CameraMetadata metadata;
  ASSERT_EQ(metadata.update(ANDROID_CONTROL_AE_MODE, values.data(), kLarge), android::OK);
  EXPECT_EQ(metadata.update(ANDROID_CONTROL_AF_MODE, values.data(), kLarge), android::BAD_VALUE);
  EXPECT_EQ(metadata.entryCount(), 1u);
  EXPECT_FALSE(metadata.exists(ANDROID_CONTROL_AF_MODE));
  EXPECT_EQ(metadata.find(ANDROID_CONTROL_AE_MODE).count, kLarge);
}

// After an append, every tag of both sides is found, whatever their order: a result handed
// over in parts is put together this way.
struct AppendCase {
  const char* name;
  std::vector<uint32_t> destination;
  std::vector<uint32_t> source;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class AppendOrderTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendOrderTest, EveryTagIsFoundAfterwards) {
  const auto fill = [](const std::vector<uint32_t>& tags) {
    Block block(allocate_camera_metadata(4, 0));
    const uint8_t value = 1;
    for (uint32_t tag : tags) EXPECT_EQ(add_camera_metadata_entry(block.get(), tag, &value, 1), 0);
    return block;
  };
  Block destination = fill(GetParam().destination);
  const Block source = fill(GetParam().source);
  ASSERT_EQ(append_camera_metadata(destination.get(), source.get()), 0);
  for (const auto* tags : {&GetParam().destination, &GetParam().source}) {
    for (uint32_t tag : *tags) {
      camera_metadata_ro_entry_t entry{};
      EXPECT_EQ(find_camera_metadata_ro_entry(destination.get(), tag, &entry), 0) << tag;
    }
  }
}

// Byte-valued tags in ascending order: AE mode, AF mode, AWB mode.
INSTANTIATE_TEST_SUITE_P(
    Orders, AppendOrderTest,
    ::testing::Values(
        AppendCase{"IntoAnEmptyBlock", {}, {ANDROID_CONTROL_AF_MODE}},
        AppendCase{"HigherTagIntoOneEntry", {ANDROID_CONTROL_AE_MODE}, {ANDROID_CONTROL_AF_MODE}},
        AppendCase{"LowerTagIntoOneEntry", {ANDROID_CONTROL_AF_MODE}, {ANDROID_CONTROL_AE_MODE}},
        AppendCase{"LowerTagIntoTwoEntries",
                   {ANDROID_CONTROL_AF_MODE, ANDROID_CONTROL_AWB_MODE},
                   {ANDROID_CONTROL_AE_MODE}}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
