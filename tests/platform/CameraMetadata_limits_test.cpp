// The container at its edges: copies of a container whose block holds nothing, a lookup of a
// missing tag, values taken from its own block, and updates and appends up to the block limit
// and past it.

#include <cstdint>
#include <cstring>
#include <vector>

#include <camera/CameraMetadata.h>
#include <camera/CameraMetadataStats.h>
#include <gtest/gtest.h>
#include <system/camera_metadata.h>

namespace {

constexpr size_t kLimit = size_t{1} << 28;
constexpr size_t kHeader = 24;
constexpr size_t kEntry = 16;

// A container that held an entry and lost it keeps an empty block: copying it copies nothing.
TEST(CameraMetadataLimits, CopiesOfAnEmptiedContainerCopyNothing) {
  android::CameraMetadata emptied;
  const int32_t value = 1;
  ASSERT_EQ(emptied.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  ASSERT_EQ(emptied.erase(ANDROID_JPEG_ORIENTATION), android::OK);
  ASSERT_TRUE(emptied.isEmpty());
  const uint64_t before = android::CameraMetadataDeepCopyCount();
  const android::CameraMetadata constructed(emptied);
  android::CameraMetadata assigned;
  ASSERT_EQ(assigned.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  assigned = emptied;
  EXPECT_EQ(android::CameraMetadataDeepCopyCount(), before);
  EXPECT_TRUE(constructed.isEmpty());
  EXPECT_TRUE(assigned.isEmpty());
  EXPECT_FALSE(assigned.exists(ANDROID_JPEG_ORIENTATION));
  // Appending to it replaces its empty block with a copy of the other's.
  android::CameraMetadata one;
  ASSERT_EQ(one.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  ASSERT_EQ(emptied.append(one), android::OK);
  EXPECT_TRUE(emptied.exists(ANDROID_JPEG_ORIENTATION));
}

// A missing tag is found with no values and its own tag.
TEST(CameraMetadataLimits, AMissingTagIsReportedWithItsTagAndNoValues) {
  android::CameraMetadata metadata;
  const int32_t value = 1;
  ASSERT_EQ(metadata.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  const camera_metadata_ro_entry_t entry = std::as_const(metadata).find(ANDROID_JPEG_QUALITY);
  EXPECT_EQ(entry.tag, ANDROID_JPEG_QUALITY);
  EXPECT_EQ(entry.count, 0u);
  camera_metadata_entry_t writable = metadata.find(ANDROID_JPEG_QUALITY);
  EXPECT_EQ(writable.tag, ANDROID_JPEG_QUALITY);
  EXPECT_EQ(writable.count, 0u);
}

// Values taken from the container's own block, its first bytes included, are read before
// the block changes, whatever the count.
TEST(CameraMetadataLimits, AnUpdateTakesValuesFromItsOwnBlock) {
  android::CameraMetadata metadata;
  const int32_t map[4] = {1, 2, 3, 4};
  ASSERT_EQ(metadata.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map, 4),
            android::OK);
  const camera_metadata_t* block = metadata.getAndLock();
  ASSERT_EQ(metadata.unlock(block), android::OK);
  std::vector<int32_t> words(2);
  std::memcpy(words.data(), block, sizeof(int32_t) * 2);
  for (const size_t count : {size_t{2}, size_t{1}}) {
    const camera_metadata_t* now = metadata.getAndLock();
    ASSERT_EQ(metadata.unlock(now), android::OK);
    std::memcpy(words.data(), now, sizeof(int32_t) * count);
    ASSERT_EQ(metadata.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP,
                              reinterpret_cast<const int32_t*>(now), count),
              android::OK)
        << count;
    const camera_metadata_ro_entry_t entry =
        std::as_const(metadata).find(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP);
    ASSERT_EQ(entry.count, count);
    EXPECT_EQ(std::vector<int32_t>(entry.data.i32, entry.data.i32 + count),
              std::vector<int32_t>(words.begin(), words.begin() + static_cast<long>(count)));
  }
}

// An update that makes the block exactly the limit is taken; one byte more is refused.
TEST(CameraMetadataLimits, AnUpdateUpToTheLimitIsTaken) {
  const size_t bytes = kLimit - kHeader - kEntry;
  const std::vector<uint8_t> values(bytes + 8, 0x33);
  android::CameraMetadata metadata;
  EXPECT_EQ(metadata.update(ANDROID_CONTROL_AE_MODE, values.data(), bytes + 1), android::BAD_VALUE);
  ASSERT_EQ(metadata.update(ANDROID_CONTROL_AE_MODE, values.data(), bytes), android::OK);
  EXPECT_EQ(metadata.find(ANDROID_CONTROL_AE_MODE).count, bytes);
}

// An append that makes the block exactly the limit is taken; past it, it is refused and the
// container keeps what it had.
TEST(CameraMetadataLimits, AnAppendUpToTheLimitIsTaken) {
  const size_t first = size_t{1} << 27;
  const size_t second = kLimit - 2 * (kHeader + kEntry) + kHeader - first;
  const std::vector<uint8_t> values(first, 0x44);  // first > second + 8
  android::CameraMetadata over;
  ASSERT_EQ(over.update(ANDROID_CONTROL_AF_MODE, values.data(), second + 8), android::OK);
  android::CameraMetadata fits;
  ASSERT_EQ(fits.update(ANDROID_CONTROL_AF_MODE, values.data(), second), android::OK);
  android::CameraMetadata metadata;
  ASSERT_EQ(metadata.update(ANDROID_CONTROL_AE_MODE, values.data(), first), android::OK);
  EXPECT_EQ(metadata.append(over), android::BAD_VALUE);
  EXPECT_EQ(metadata.entryCount(), 1u);
  ASSERT_EQ(metadata.append(fits), android::OK);
  EXPECT_EQ(metadata.entryCount(), 2u);
  EXPECT_EQ(metadata.find(ANDROID_CONTROL_AF_MODE).count, second);
}

}  // namespace
