// What a block holds, byte for byte: each entry's share of the data area, the block's image
// as the host reads it, what a delete gives back, and the values an update may not take from
// its own block.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include <camera/CameraMetadata.h>
#include <gtest/gtest.h>
#include <system/camera_metadata.h>

namespace {

struct BlockDeleter {
  void operator()(camera_metadata_t* block) const { free_camera_metadata(block); }
};
using Block = std::unique_ptr<camera_metadata_t, BlockDeleter>;

constexpr size_t kHeader = 24;
constexpr size_t kEntry = 16;

struct DataSizeCase {
  uint8_t type;
  size_t count;
  size_t
      bytes;  // in the data area: none while the values fit the entry's 4 bytes, else padded to 8
};

void PrintTo(const DataSizeCase& c, std::ostream* os) {
  *os << camera_metadata_type_names[c.type] << " x" << c.count;
}

class EntryDataSizeTableTest : public ::testing::TestWithParam<DataSizeCase> {};

TEST_P(EntryDataSizeTableTest, IsThePaddedValuesOutsideTheEntry) {
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(GetParam().type, GetParam().count),
            GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Types, EntryDataSizeTableTest,
    ::testing::Values(DataSizeCase{TYPE_BYTE, 0, 0}, DataSizeCase{TYPE_BYTE, 4, 0},
                      DataSizeCase{TYPE_BYTE, 5, 8}, DataSizeCase{TYPE_BYTE, 8, 8},
                      DataSizeCase{TYPE_BYTE, 9, 16}, DataSizeCase{TYPE_INT32, 1, 0},
                      DataSizeCase{TYPE_INT32, 2, 8}, DataSizeCase{TYPE_FLOAT, 3, 16},
                      DataSizeCase{TYPE_INT64, 1, 8}, DataSizeCase{TYPE_DOUBLE, 2, 16},
                      DataSizeCase{TYPE_RATIONAL, 1, 8}, DataSizeCase{TYPE_RATIONAL, 3, 24}));

TEST(CameraMetadataBytes, AnUnknownTypeHasNoDataSize) {
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(NUM_TYPES, 1), SIZE_MAX);
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(NUM_TYPES - 1, 1), 8u);
}

uint32_t FlagsOf(const camera_metadata_t* block) {
  uint32_t flags = 0;
  std::memcpy(&flags, reinterpret_cast<const uint8_t*>(block) + 16, sizeof(flags));
  return flags;
}

void PutWord(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
  std::memcpy(image.data() + offset, &value, sizeof(value));
}

// A block made to measure holds its header, its entries in insertion order and then the data
// area, with every byte that is not a value zero: equal contents are equal bytes.
TEST(CameraMetadataBytes, ABlockMadeToMeasureHasTheDocumentedImage) {
  Block block(allocate_camera_metadata(2, 8));
  ASSERT_NE(block, nullptr);
  const uint8_t mode = 3;
  const int64_t timestamp = 0x0102030405060708;
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, &mode, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), 0);

  std::vector<uint8_t> expected(kHeader + 2 * kEntry + 8, 0);
  PutWord(expected, 0, static_cast<uint32_t>(expected.size()));  // size
  PutWord(expected, 4, 2);                                       // entries
  PutWord(expected, 8, 2);                                       // entry slots
  PutWord(expected, 12, 8);                                      // data bytes in use
  PutWord(expected, 16, 1);                                      // in tag order
  const size_t first = kHeader;
  PutWord(expected, first, ANDROID_CONTROL_AE_MODE);
  PutWord(expected, first + 4, 1);
  expected[first + 8] = TYPE_BYTE;
  expected[first + 12] = mode;
  const size_t second = kHeader + kEntry;
  PutWord(expected, second, ANDROID_SENSOR_TIMESTAMP);
  PutWord(expected, second + 4, 1);
  expected[second + 8] = TYPE_INT64;
  PutWord(expected, second + 12, 0);  // its values' offset in the data area
  std::memcpy(expected.data() + kHeader + 2 * kEntry, &timestamp, sizeof(timestamp));

  ASSERT_EQ(get_camera_metadata_size(block.get()), expected.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);
  Block copy(clone_camera_metadata(block.get()));
  const auto* copied = reinterpret_cast<const uint8_t*>(copy.get());
  EXPECT_EQ(std::vector<uint8_t>(copied, copied + expected.size()), expected);

  // Out of tag order, the block is no longer marked sorted, and every tag is still found.
  Block unsorted(allocate_camera_metadata(2, 8));
  ASSERT_EQ(add_camera_metadata_entry(unsorted.get(), ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(unsorted.get(), ANDROID_CONTROL_AE_MODE, &mode, 1), 0);
  EXPECT_EQ(FlagsOf(unsorted.get()), 0u);
  camera_metadata_ro_entry_t entry{};
  EXPECT_EQ(find_camera_metadata_ro_entry(unsorted.get(), ANDROID_CONTROL_AE_MODE, &entry), 0);
  EXPECT_EQ(find_camera_metadata_ro_entry(unsorted.get(), ANDROID_SENSOR_TIMESTAMP, &entry), 0);
}

// Entries of one tag side by side keep the block in tag order.
TEST(CameraMetadataBytes, RepeatedTagsKeepTheSortedMark) {
  Block block(allocate_camera_metadata(2, 0));
  const uint8_t modes[2] = {1, 2};
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, &modes[0], 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, &modes[1], 1), 0);
  EXPECT_EQ(FlagsOf(block.get()), 1u);
}

// The free entry slots of a new block are zero even where malloc hands back memory that an
// earlier block filled.
TEST(CameraMetadataBytes, FreeSlotsOfANewBlockAreZero) {
  constexpr size_t kSlots = 8;
  for (int round = 0; round < 2; ++round) {
    Block block(allocate_camera_metadata(kSlots, 0));
    ASSERT_NE(block, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    EXPECT_EQ(std::vector<uint8_t>(bytes + kHeader, bytes + kHeader + kSlots * kEntry),
              std::vector<uint8_t>(kSlots * kEntry, 0))
        << "round " << round;
    const int32_t value = -1;
    for (size_t i = 0; i < kSlots; ++i) {
      ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1), 0);
    }
  }
}

// Lookups in blocks that end right after their entry table (values inline, no free slot), in
// and out of tag order, read nothing past the block: under ASan a read of the slot after the
// last entry fails here.
TEST(CameraMetadataBytes, LookupsInAFullBlockStayInsideIt) {
  // In ascending tag order.
  const uint32_t kTags[] = {ANDROID_CONTROL_AE_MODE, ANDROID_CONTROL_AF_MODE,
                            ANDROID_CONTROL_AWB_MODE, ANDROID_JPEG_ORIENTATION,
                            ANDROID_JPEG_QUALITY};
  for (size_t count = 1; count <= std::size(kTags); ++count) {
    for (const bool sorted : {true, false}) {
      // Out of order, a lookup scans; in order, it bisects.
      Block block(allocate_camera_metadata(count, 0));
      for (size_t i = 0; i < count; ++i) {
        const uint32_t tag = kTags[sorted ? i : count - 1 - i];
        const int32_t value = static_cast<int32_t>(i);
        ASSERT_EQ(add_camera_metadata_entry(block.get(), tag, &value, 1), 0);
      }
      camera_metadata_ro_entry_t entry{};
      EXPECT_EQ(find_camera_metadata_ro_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, &entry),
                -ENOENT)
          << count << (sorted ? " sorted" : " unsorted");
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(find_camera_metadata_ro_entry(block.get(), kTags[i], &entry), 0);
      }
    }
  }
}

// An add that fits the free slots and data bytes moves nothing: earlier entries' values stay
// where a lookup found them, even when the new values are taken from them, and when an add
// takes the last data bytes (with 48) or the last slot (with 80, data bytes to spare).
TEST(CameraMetadataBytes, AnAddThatFitsMovesNothing) {
  for (const size_t data_capacity : {48u, 80u}) {
    Block block(allocate_camera_metadata(8, data_capacity));
    const int64_t values[2] = {0x1111, 0x2222};
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, values, 2), 0);
    camera_metadata_entry_t before{};
    ASSERT_EQ(find_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, &before), 0);
    ASSERT_EQ(
        add_camera_metadata_entry(block.get(), ANDROID_SENSOR_EXPOSURE_TIME, before.data.i64, 2),
        0);
    const auto stays = [&] {
      camera_metadata_entry_t after{};
      ASSERT_EQ(find_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, &after), 0);
      EXPECT_EQ(after.data.i64, before.data.i64)
          << data_capacity << " data bytes, " << get_camera_metadata_entry_count(block.get())
          << " entries";
    };
    stays();
    const int64_t last[2] = {7, 8};
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_FRAME_DURATION, last, 2), 0);
    stays();
    const int32_t orientation = 90;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
                0);
      stays();
    }
    camera_metadata_entry_t copied{};
    ASSERT_EQ(find_camera_metadata_entry(block.get(), ANDROID_SENSOR_EXPOSURE_TIME, &copied), 0);
    EXPECT_EQ(std::vector<int64_t>(copied.data.i64, copied.data.i64 + 2),
              std::vector<int64_t>(values, values + 2));
  }
}

// When the table grows into the data area's room, the slots it gains are zero, not the values
// that were there; and the padding after values that shrink within their share is zero.
TEST(CameraMetadataBytes, GrownSlotsAndPaddingAreZero) {
  Block block(allocate_camera_metadata(1, 200));
  const int64_t values[4] = {-1, -1, -1, -1};
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, values, 4), 0);
  const int32_t orientation = 90;
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1), 0);
  uint32_t capacity = 0;
  std::memcpy(&capacity, reinterpret_cast<const uint8_t*>(block.get()) + 8, sizeof(capacity));
  ASSERT_GT(capacity, 2u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
  EXPECT_EQ(std::vector<uint8_t>(bytes + kHeader + 2 * kEntry, bytes + kHeader + capacity * kEntry),
            std::vector<uint8_t>((capacity - 2) * kEntry, 0));

  const int32_t four[4] = {-1, -1, -1, -1};
  const int32_t three[3] = {1, 2, 3};
  ASSERT_EQ(add_camera_metadata_entry(block.get(),
                                      ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, four, 4),
            0);
  ASSERT_EQ(update_camera_metadata_entry(block.get(), 2, three, 3, nullptr), 0);
  camera_metadata_entry_t entry{};
  ASSERT_EQ(get_camera_metadata_entry(block.get(), 2, &entry), 0);
  const auto* padding = entry.data.u8 + sizeof(three);
  EXPECT_EQ(std::vector<uint8_t>(padding, padding + 4), std::vector<uint8_t>(4, 0));
}

uint32_t CapacityOf(const camera_metadata_t* block) {
  uint32_t capacity = 0;
  std::memcpy(&capacity, reinterpret_cast<const uint8_t*>(block) + 8, sizeof(capacity));
  return capacity;
}

// The container's own blocks, new and grown, have zero free slots too, in recycled memory.
TEST(CameraMetadataBytes, FreeSlotsOfAContainersBlocksAreZero) {
  const int32_t value = -1;
  android::CameraMetadata one;
  ASSERT_EQ(one.update(ANDROID_JPEG_ORIENTATION, &value, 1), android::OK);
  for (int round = 0; round < 2; ++round) {
    android::CameraMetadata metadata;
    const uint8_t quality = 90;
    ASSERT_EQ(metadata.update(ANDROID_JPEG_QUALITY, &quality, 1), android::OK);  // a new block
    for (int appended = 0; appended <= 40; ++appended) {
      const camera_metadata_t* block = metadata.getAndLock();
      const size_t count = get_camera_metadata_entry_count(block);
      const size_t capacity = CapacityOf(block);
      const auto* bytes = reinterpret_cast<const uint8_t*>(block);
      EXPECT_EQ(std::vector<uint8_t>(bytes + kHeader + count * kEntry,
                                     bytes + kHeader + capacity * kEntry),
                std::vector<uint8_t>((capacity - count) * kEntry, 0))
          << "round " << round << ", " << count << " entries";
      ASSERT_EQ(metadata.unlock(block), android::OK);
      ASSERT_EQ(metadata.append(one), android::OK);  // grows the block now and then
    }
  }
}

// A container past two thirds of the block limit grows to the limit, not past it.
TEST(CameraMetadataBytes, AContainerNearTheLimitGrowsToTheLimit) {
  constexpr size_t kLarge = size_t{180} << 20;
  const std::vector<uint8_t> values(kLarge, 0x5A);
  android::CameraMetadata metadata;
  ASSERT_EQ(metadata.update(ANDROID_CONTROL_AE_MODE, values.data(), kLarge), android::OK);
  const uint8_t mode = 1;
  EXPECT_EQ(metadata.update(ANDROID_CONTROL_AF_MODE, &mode, 1), android::OK);
  EXPECT_EQ(metadata.entryCount(), 2u);
}

// The calls that change or measure a block refuse, or answer 0 for, a missing one; a lookup
// may leave out the entry it fills.
TEST(CameraMetadataBytes, NullBlocksAndALookupWithoutAnEntry) {
  const int32_t value = 3;
  Block block(allocate_camera_metadata(1, 0));
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1), 0);
  EXPECT_EQ(get_camera_metadata_size(nullptr), 0u);
  EXPECT_EQ(get_camera_metadata_compact_size(nullptr), 0u);
  EXPECT_EQ(get_camera_metadata_entry_count(nullptr), 0u);
  EXPECT_EQ(clone_camera_metadata(nullptr), nullptr);
  EXPECT_EQ(add_camera_metadata_entry(nullptr, ANDROID_JPEG_ORIENTATION, &value, 1), -EINVAL);
  EXPECT_EQ(update_camera_metadata_entry(nullptr, 0, &value, 1, nullptr), -EINVAL);
  EXPECT_EQ(delete_camera_metadata_entry(nullptr, 0), -EINVAL);
  EXPECT_EQ(append_camera_metadata(nullptr, block.get()), -EINVAL);
  EXPECT_EQ(append_camera_metadata(block.get(), nullptr), -EINVAL);
  camera_metadata_entry_t entry{};
  EXPECT_EQ(find_camera_metadata_entry(nullptr, ANDROID_JPEG_ORIENTATION, &entry), -EINVAL);
  EXPECT_EQ(find_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, nullptr), 0);
  EXPECT_EQ(find_camera_metadata_ro_entry(block.get(), ANDROID_JPEG_ORIENTATION, nullptr), 0);
  EXPECT_EQ(find_camera_metadata_entry(block.get(), ANDROID_JPEG_QUALITY, nullptr), -ENOENT);
  EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 1u);
}

// An entry of exactly the limit's bytes is a valid size that no block has room for: refused as
// too large for the block, not as invalid, and its values are never read.
TEST(CameraMetadataBytes, AnEntryOfTheLimitsBytesFindsNoRoom) {
  constexpr size_t kLimit = size_t{1} << 28;
  const uint8_t few[4] = {1, 2, 3, 4};
  Block block(allocate_camera_metadata(1, 0));
  EXPECT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, few, kLimit), -ENOSPC);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, few, 1), 0);
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 0, few, kLimit, nullptr), -ENOSPC);
  EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 1u);
}

// A single value taken from the block's own data area survives the move that makes room.
TEST(CameraMetadataBytes, AnAddOfOneOwnValueWhileTheDataMoves) {
  Block block(allocate_camera_metadata(1, 64));
  const int64_t values[2] = {41, 42};
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, values, 2), 0);
  camera_metadata_entry_t own{};
  ASSERT_EQ(get_camera_metadata_entry(block.get(), 0, &own), 0);
  // No free slot: the data area moves to make one, with the value this add reads.
  ASSERT_EQ(
      add_camera_metadata_entry(block.get(), ANDROID_SENSOR_EXPOSURE_TIME, own.data.i64 + 1, 1), 0);
  camera_metadata_entry_t added{};
  ASSERT_EQ(get_camera_metadata_entry(block.get(), 1, &added), 0);
  EXPECT_EQ(added.data.i64[0], 42);
}

// Blocks in tag order appended in tag order stay marked sorted.
TEST(CameraMetadataBytes, AnAppendInTagOrderKeepsTheSortedMark) {
  const uint8_t mode = 1;
  const int32_t orientation = 90;
  Block first(allocate_camera_metadata(2, 0));
  Block second(allocate_camera_metadata(1, 0));
  ASSERT_EQ(add_camera_metadata_entry(first.get(), ANDROID_CONTROL_AE_MODE, &mode, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(second.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1), 0);
  ASSERT_EQ(append_camera_metadata(first.get(), second.get()), 0);
  EXPECT_EQ(FlagsOf(first.get()), 1u);
  Block empty(allocate_camera_metadata(1, 0));
  ASSERT_EQ(append_camera_metadata(first.get(), empty.get()), 0);
  EXPECT_EQ(FlagsOf(first.get()), 1u);
}

// A deleted entry's values leave the data area, and the later entries' values move down.
TEST(CameraMetadataBytes, DeleteGivesBackTheEntrysDataBytes) {
  Block block(allocate_camera_metadata(3, 48));
  const int64_t first[2] = {11, 12};
  const int64_t second[3] = {21, 22, 23};
  const uint8_t mode = 1;
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, first, 2), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, &mode, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_EXPOSURE_TIME, second, 3), 0);
  ASSERT_EQ(delete_camera_metadata_entry(block.get(), 0), 0);

  EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 2u);
  EXPECT_EQ(get_camera_metadata_compact_size(block.get()), kHeader + 2 * kEntry + sizeof(second));
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
  EXPECT_EQ(std::vector<uint8_t>(bytes + kHeader + 2 * kEntry, bytes + kHeader + 3 * kEntry),
            std::vector<uint8_t>(kEntry, 0))
      << "the slot the delete freed";
  camera_metadata_ro_entry_t entry{};
  ASSERT_EQ(get_camera_metadata_ro_entry(block.get(), 1, &entry), 0);
  ASSERT_EQ(entry.count, 3u);
  EXPECT_EQ(std::vector<int64_t>(entry.data.i64, entry.data.i64 + 3),
            std::vector<int64_t>(second, second + 3));
  // In a block that ends right after its table, a delete moves only the entries there are.
  Block full(allocate_camera_metadata(2, 0));
  ASSERT_EQ(add_camera_metadata_entry(full.get(), ANDROID_CONTROL_AE_MODE, &mode, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(full.get(), ANDROID_CONTROL_AF_MODE, &mode, 1), 0);
  ASSERT_EQ(delete_camera_metadata_entry(full.get(), 0), 0);
  EXPECT_EQ(get_camera_metadata_entry_count(full.get()), 1u);
  // The room is there again: an entry as large as the deleted one fits.
  EXPECT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, first, 2), 0);
}

// An update that resizes an entry moves the values behind it, so it refuses values taken from
// anywhere in its own block, the header included; one that keeps the size, or stores nothing,
// takes them.
TEST(CameraMetadataBytes, AResizingUpdateRefusesValuesFromItsOwnBlock) {
  Block block(allocate_camera_metadata(2, 64));
  const int32_t values[4] = {1, 2, 3, 4};
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, values, 1), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(),
                                      ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, values, 4),
            0);
  const void* header = block.get();
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 0, header, 2, nullptr), -EINVAL);
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 1, header, 1, nullptr), -EINVAL);
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 1, header, 0, nullptr), 0);
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 0, header, 1, nullptr), 0);
  camera_metadata_ro_entry_t entry{};
  ASSERT_EQ(get_camera_metadata_ro_entry(block.get(), 0, &entry), 0);
  uint32_t size_word = 0;
  std::memcpy(&size_word, header, sizeof(size_word));
  EXPECT_EQ(entry.data.i32[0], static_cast<int32_t>(size_word));
}

}  // namespace
