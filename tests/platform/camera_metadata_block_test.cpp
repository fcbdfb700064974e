/*
 * Exercises the C functions that work on a raw camera_metadata_t block, whose size is fixed when
 * it is allocated. A test fills a block, applies an operation and compares the entries read back
 * with a list it keeps itself. Success is 0 and failure a negative errno: -EINVAL for unusable
 * input, -ENOENT for a missing entry and -ENOSPC when the block has no room. The later tests look
 * at how the entry table and the values move within the block, and at lookups by tag.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <system/camera_metadata.h>

#include "metadata_test_support.h"

namespace {

using zelk::test::Entries;
using zelk::test::Entry;
using zelk::test::Pattern;
using zelk::test::TagOfType;
using zelk::test::UsedBytes;

// Blocks from allocate_camera_metadata() and clone_camera_metadata() must go back through
// free_camera_metadata(), not `delete`. unique_ptr skips the call for null.
struct BlockDeleter {
  void operator()(camera_metadata_t* block) const { free_camera_metadata(block); }
};
using Block = std::unique_ptr<camera_metadata_t, BlockDeleter>;

// Every type with counts around the inline limit and the 8-byte padding; the block sized by
// calculate_camera_metadata_size() must hold them exactly.
TEST(CameraMetadataBlock, EntriesOfEveryTypeAndCountRoundTrip) {
  // Values of up to 4 bytes sit inside the entry, and larger ones take data space rounded up to 8.
  // Thus one int32 needs no data space, two need 8 bytes and three need 16.
  const size_t kCounts[] = {0, 1, 2, 3, 4, 5, 9, 17, 100};
  std::vector<Entry> expected;
  size_t data_size = 0;
  for (uint8_t type = 0; type < NUM_TYPES; ++type) {
    for (const size_t count : kCounts) {
      // The last argument varies the pattern with type and count, for example 209 for type 2 with
      // 9 values, so values stored under the wrong entry show up.
      expected.push_back(
          {TagOfType(type), type,
           Pattern(type, count, static_cast<uint32_t>(size_t{type} * 100u + count))});
      // Adds the padded size of each entry, 0 for inline values, so the block gets exactly the
      // data space it needs.
      data_size += calculate_camera_metadata_entry_data_size(type, count);
    }
  }
  Block block(allocate_camera_metadata(expected.size(), data_size));
  ASSERT_NE(block, nullptr);
  for (const Entry& e : expected) {
    // The count is worked back from the bytes: 12 bytes of int32 are 3 values.
    ASSERT_EQ(add_camera_metadata_entry(block.get(), e.tag, e.bytes.data(),
                                        e.bytes.size() / camera_metadata_type_size[e.type]),
              0);
  }
  // Equal sizes mean that not a byte is left over, so the size calculation and the real use agree.
  EXPECT_EQ(get_camera_metadata_compact_size(block.get()), get_camera_metadata_size(block.get()));
  // An entry without values still needs a slot in the table, so even this one no longer fits.
  EXPECT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_MODE, nullptr, 0), -ENOSPC);
  EXPECT_EQ(Entries(block.get()), expected);

  for (size_t i = 0; i < expected.size(); ++i) {
    camera_metadata_ro_entry_t entry{};
    ASSERT_EQ(get_camera_metadata_ro_entry(block.get(), i, &entry), 0);
    EXPECT_EQ(entry.index, i);
    if (entry.count == 0) {
      EXPECT_EQ(entry.data.u8, nullptr);
    } else {
      // Checks the address against the size of the type, so an 8-byte value must start at a
      // multiple of 8 in memory and not just within the block.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.data.u8) % camera_metadata_type_size[entry.type],
                0u)
          << "entry " << i << " is misaligned";
    }
  }
  // Lookup by tag gives the first entry of that tag, here the count-0 one of each type.
  camera_metadata_ro_entry_t first{};
  ASSERT_EQ(find_camera_metadata_ro_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, &first), 0);
  // The entries lie in groups of nine, one group per type, so the int64 group starts at 3 * 9 = 27
  // with its count-0 entry.
  EXPECT_EQ(first.index, TYPE_INT64 * std::size(kCounts));
  EXPECT_EQ(first.count, 0u);
}

TEST(CameraMetadataBlock, BadInputIsRejectedAndLeavesTheBlockUnchanged) {
  // Leaves room after the first entry, so the refusals below, apart from the 1000-value one, are
  // not due to a full block.
  Block block(allocate_camera_metadata(4, 64));
  ASSERT_NE(block, nullptr);
  const int32_t value[2] = {7, 8};
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, value, 1), 0);
  const std::vector<uint8_t> before = UsedBytes(block.get());

  struct Case {
    const char* what;
    uint32_t tag;
    const void* data;
    size_t count;
    int add_result;
    int update_result;  // updating entry 0, an int32 one, with the same data and count
  };
  // The first two rows expect the update to succeed: it goes by index, so the bad tag plays no
  // part, and it writes the 7 already stored. In the wrapping rows SIZE_MAX / 4 + 2 int32 values
  // come to 4 bytes after overflow, and 0x20000001 int64 values to 8 bytes in 32 bits. 0x7FFFFFF9
  // bytes padded to 8 become 0x80000000, one more than an int32_t can hold.
  const Case kCases[] = {
      {"unknown tag", ANDROID_SENSOR_END, value, 1, -EINVAL, 0},
      {"vendor tag", VENDOR_SECTION_START, value, 1, -EINVAL, 0},
      {"null data with a count", ANDROID_JPEG_ORIENTATION, nullptr, 1, -EINVAL, -EINVAL},
      {"SIZE_MAX values", ANDROID_JPEG_ORIENTATION, value, SIZE_MAX, -EINVAL, -EINVAL},
      {"bytes wrap size_t", ANDROID_JPEG_ORIENTATION, value, SIZE_MAX / 4 + 2, -EINVAL, -EINVAL},
      {"bytes wrap 32 bits", ANDROID_SENSOR_TIMESTAMP, value, 0x20000001u, -EINVAL, -EINVAL},
      {"larger than any block", ANDROID_CONTROL_AE_MODE, value, 0x7FFFFFF9u, -EINVAL, -EINVAL},
      {"larger than this block", ANDROID_JPEG_ORIENTATION, value, 1000, -ENOSPC, -ENOSPC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(add_camera_metadata_entry(block.get(), c.tag, c.data, c.count), c.add_result);
    EXPECT_EQ(update_camera_metadata_entry(block.get(), 0, c.data, c.count, nullptr),
              c.update_result);
    // Holds for the successful updates too, since they store the same value again.
    EXPECT_EQ(UsedBytes(block.get()), before);
  }

  camera_metadata_entry_t entry{};
  EXPECT_EQ(add_camera_metadata_entry(nullptr, ANDROID_JPEG_ORIENTATION, value, 1), -EINVAL);
  EXPECT_EQ(find_camera_metadata_entry(nullptr, ANDROID_JPEG_ORIENTATION, &entry), -EINVAL);
  EXPECT_EQ(find_camera_metadata_entry(block.get(), ANDROID_JPEG_QUALITY, &entry), -ENOENT);
  // The block has one entry, so index 1 is the first one out of range. SIZE_MAX tests the far end.
  EXPECT_EQ(get_camera_metadata_entry(block.get(), 1, &entry), -ENOENT);
  EXPECT_EQ(get_camera_metadata_entry(block.get(), SIZE_MAX, &entry), -ENOENT);
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 1, value, 1, nullptr), -ENOENT);
  EXPECT_EQ(delete_camera_metadata_entry(block.get(), 1), -ENOENT);
  EXPECT_EQ(append_camera_metadata(block.get(), nullptr), -EINVAL);
  EXPECT_EQ(clone_camera_metadata(nullptr), nullptr);
  EXPECT_EQ(UsedBytes(block.get()), before);

  EXPECT_EQ(allocate_camera_metadata(SIZE_MAX, 0), nullptr);
  EXPECT_EQ(allocate_camera_metadata(0, SIZE_MAX), nullptr);
  // With 64-bit size_t this is 2^60 slots of 16 bytes, which wraps to 0. Without an overflow check
  // the result would be a tiny block that claims a huge table.
  EXPECT_EQ(allocate_camera_metadata(SIZE_MAX / 16 + 1, 16), nullptr);
  // The size functions report failure as SIZE_MAX, which a caller must test for before using the
  // result. Here the slots alone come to 2^32 bytes.
  EXPECT_EQ(calculate_camera_metadata_size(0x10000000u, 0x10000000u), SIZE_MAX);
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(NUM_TYPES, 1), SIZE_MAX);
  // With 64-bit size_t, 2^61 doubles of 8 bytes wrap to 0, which could pass for a size that needs
  // no data space.
  EXPECT_EQ(calculate_camera_metadata_entry_data_size(TYPE_DOUBLE, SIZE_MAX / 8 + 1), SIZE_MAX);
}

// Resizing an entry moves the entries after it; the others keep their values.
TEST(CameraMetadataBlock, UpdateResizesTheEntryAndKeepsTheOthers) {
  // Goes from no values through an inline one to values in the data area and back, so the entry
  // crosses the inline limit in both directions.
  const size_t kCounts[] = {0, 1, 2, 3, 40, 7, 1, 0};
  Block block(allocate_camera_metadata(3, 512));
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> before = Pattern(TYPE_INT64, 3, 1);
  const std::vector<uint8_t> after = Pattern(TYPE_BYTE, 5, 2);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_EXPOSURE_TIME, before.data(), 3),
            0);
  // The entry to be resized sits between two others, so damage on either side would be seen.
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_LENS_FOCUS_RANGE, nullptr, 0), 0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_EDGE_MODE, after.data(), 5), 0);

  for (const size_t count : kCounts) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> values = Pattern(TYPE_FLOAT, count, static_cast<uint32_t>(count));
    camera_metadata_entry_t updated{};
    // `updated` receives the entry as it is after the change. Going from 3 floats to 40 raises its
    // data from 16 to 160 bytes.
    ASSERT_EQ(update_camera_metadata_entry(block.get(), 1, values.data(), count, &updated), 0);
    EXPECT_EQ(updated.tag, static_cast<uint32_t>(ANDROID_LENS_FOCUS_RANGE));
    EXPECT_EQ(updated.count, count);
    const std::vector<Entry> expected = {{ANDROID_SENSOR_EXPOSURE_TIME, TYPE_INT64, before},
                                         {ANDROID_LENS_FOCUS_RANGE, TYPE_FLOAT, values},
                                         {ANDROID_EDGE_MODE, TYPE_BYTE, after}};
    EXPECT_EQ(Entries(block.get()), expected);
  }

  // Values taken from the block: fine while the size stays, refused when entries would move.
  camera_metadata_entry_t exposure{};
  ASSERT_EQ(get_camera_metadata_entry(block.get(), 0, &exposure), 0);
  camera_metadata_entry_t edge{};
  // The old 5 bytes and the new 7 both take 8 bytes of data space, so nothing moves and the source
  // in entry 0 stays where it is.
  ASSERT_EQ(update_camera_metadata_entry(block.get(), 2, exposure.data.u8, 7, &edge), 0);
  EXPECT_EQ(std::memcmp(edge.data.u8, before.data(), 7), 0);
  const std::vector<uint8_t> snapshot = UsedBytes(block.get());
  // 9 bytes need 16 bytes of data space, so values would have to move while the source lies among
  // them. The call refuses before it changes anything.
  EXPECT_EQ(update_camera_metadata_entry(block.get(), 2, exposure.data.u8, 9, nullptr), -EINVAL);
  EXPECT_EQ(UsedBytes(block.get()), snapshot);
}

TEST(CameraMetadataBlock, SelfAppendCloneAndDelete) {
  Block block(allocate_camera_metadata(8, 256));
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> gains = Pattern(TYPE_FLOAT, 4, 3);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_COLOR_CORRECTION_GAINS, gains.data(), 4),
            0);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_TIMESTAMP, nullptr, 0), 0);
  // Taken before the self-append, because afterwards the block no longer shows which entries it
  // began with.
  const std::vector<Entry> once = Entries(block.get());

  // Source and target are one block, so the append must stop at the two entries present at the
  // start and not run on into those it adds.
  ASSERT_EQ(append_camera_metadata(block.get(), block.get()), 0);
  std::vector<Entry> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Entries(block.get()), twice);

  Block clone(clone_camera_metadata(block.get()));
  ASSERT_NE(clone, nullptr);
  // The clone is sized to the contents and not to the original's capacity, so it has no room to
  // grow.
  EXPECT_EQ(get_camera_metadata_size(clone.get()), get_camera_metadata_compact_size(block.get()));
  EXPECT_EQ(Entries(clone.get()), twice);
  // A full clone refuses growth and stays intact.
  EXPECT_EQ(append_camera_metadata(clone.get(), clone.get()), -ENOSPC);
  EXPECT_EQ(Entries(clone.get()), twice);

  ASSERT_EQ(delete_camera_metadata_entry(block.get(), 0), 0);
  // Leaves the timestamp, the gains and the second timestamp. Just the first of the two equal
  // gains entries goes.
  twice.erase(twice.begin());
  EXPECT_EQ(Entries(block.get()), twice);
  EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 3u);

  // A block with no slots and no data is still a real block and not null, and appending it is a
  // successful no-op.
  Block empty(allocate_camera_metadata(0, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(get_camera_metadata_entry_count(empty.get()), 0u);
  EXPECT_EQ(append_camera_metadata(block.get(), empty.get()), 0);
  EXPECT_EQ(Entries(block.get()), twice);
}

// The entry table and the data area lend each other their free bytes: what fits depends only on
// the block's size, whichever region an entry needs.
TEST(CameraMetadataBlock, EntryTableAndDataAreaShareTheFreeBytes) {
  const std::vector<uint8_t> value = Pattern(TYPE_INT32, 1, 5);
  // One slot of 16 bytes and 64 bytes of data make 80 bytes, which is enough for five entries with
  // inline values.
  Block few_slots(allocate_camera_metadata(1, 64));
  ASSERT_NE(few_slots, nullptr);
  const std::vector<Entry> inline_entries(5, {ANDROID_JPEG_ORIENTATION, TYPE_INT32, value});
  for (size_t i = 0; i < inline_entries.size(); ++i) {
    ASSERT_EQ(add_camera_metadata_entry(few_slots.get(), ANDROID_JPEG_ORIENTATION, value.data(), 1),
              0);
  }
  // The five entries have used up the data area as well, so the sixth has nowhere to go.
  EXPECT_EQ(get_camera_metadata_compact_size(few_slots.get()),
            get_camera_metadata_size(few_slots.get()));
  EXPECT_EQ(add_camera_metadata_entry(few_slots.get(), ANDROID_JPEG_ORIENTATION, value.data(), 1),
            -ENOSPC);
  EXPECT_EQ(Entries(few_slots.get()), inline_entries);

  // No data area at all: the values take unused entry slots.
  Block no_data(allocate_camera_metadata(4, 0));
  ASSERT_NE(no_data, nullptr);
  const std::vector<uint8_t> gains = Pattern(TYPE_FLOAT, 3, 4);
  const std::vector<Entry> expected = {{ANDROID_COLOR_CORRECTION_GAINS, TYPE_FLOAT, gains},
                                       {ANDROID_COLOR_CORRECTION_GAINS, TYPE_FLOAT, gains}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(
        add_camera_metadata_entry(no_data.get(), ANDROID_COLOR_CORRECTION_GAINS, gains.data(), 3),
        0);
  }
  EXPECT_EQ(get_camera_metadata_compact_size(no_data.get()),
            get_camera_metadata_size(no_data.get()));
  // Even an inline value needs a 16-byte slot, and none is left although only two of the four
  // requested slots hold entries.
  EXPECT_EQ(add_camera_metadata_entry(no_data.get(), ANDROID_JPEG_ORIENTATION, value.data(), 1),
            -ENOSPC);
  EXPECT_EQ(Entries(no_data.get()), expected);
}

// An add that moves the data area still reads values taken from it.
TEST(CameraMetadataBlock, AddTakesValuesFromTheBlockWhileItsDataMoves) {
  // With a single slot, the second entry needs the table to grow into the data area, which forces
  // the stored values to move.
  Block block(allocate_camera_metadata(1, 128));
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> gains = Pattern(TYPE_FLOAT, 4, 6);
  ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_COLOR_CORRECTION_GAINS, gains.data(), 4),
            0);
  camera_metadata_ro_entry_t own{};
  // `own.data` points at the values inside the block, the very bytes that the next add has to
  // shift.
  ASSERT_EQ(get_camera_metadata_ro_entry(block.get(), 0, &own), 0);
  ASSERT_EQ(
      add_camera_metadata_entry(block.get(), ANDROID_STATISTICS_LENS_SHADING_MAP, own.data.f, 4),
      0);
  // Both entries must hold the original gains. Reading from the old address after the move could
  // give other bytes.
  const std::vector<Entry> expected = {{ANDROID_COLOR_CORRECTION_GAINS, TYPE_FLOAT, gains},
                                       {ANDROID_STATISTICS_LENS_SHADING_MAP, TYPE_FLOAT, gains}};
  EXPECT_EQ(Entries(block.get()), expected);
}

// Appending into a block that already holds values shifts the appended entries' data, with and
// without a move of the data area, and keeps every value aligned.
TEST(CameraMetadataBlock, AppendPlacesTheAppendedValuesAfterTheExistingOnes) {
  std::vector<Entry> source_entries;
  Block source(allocate_camera_metadata(4, 128));
  ASSERT_NE(source, nullptr);
  for (const uint8_t type : {TYPE_DOUBLE, TYPE_BYTE, TYPE_RATIONAL, TYPE_INT64}) {
    // Three bytes fit inside the entry, while two of any of the other types take 16 bytes of data.
    // The source thus mixes entries that have a data offset with one that has none.
    const size_t count = type == TYPE_BYTE ? 3 : 2;
    source_entries.push_back({TagOfType(type), type, Pattern(type, count, type + 10u)});
    ASSERT_EQ(add_camera_metadata_entry(source.get(), TagOfType(type),
                                        source_entries.back().bytes.data(), count),
              0);
  }
  // The target ends with six entries. With 3 slots the table must grow and the data area moves;
  // with 16 it stays in place.
  for (const size_t slots : {3u, 16u}) {
    SCOPED_TRACE(slots);
    Block target(allocate_camera_metadata(slots, 256));
    ASSERT_NE(target, nullptr);
    // Seven floats take 28 bytes, padded to 32, so the appended values must land at least that far
    // into the target's data.
    const std::vector<uint8_t> curve = Pattern(TYPE_FLOAT, 7, 1);
    const std::vector<uint8_t> mode = Pattern(TYPE_BYTE, 1, 2);
    ASSERT_EQ(add_camera_metadata_entry(target.get(), ANDROID_TONEMAP_CURVE_RED, curve.data(), 7),
              0);
    ASSERT_EQ(add_camera_metadata_entry(target.get(), ANDROID_CONTROL_AE_MODE, mode.data(), 1), 0);
    std::vector<Entry> expected = {{ANDROID_TONEMAP_CURVE_RED, TYPE_FLOAT, curve},
                                   {ANDROID_CONTROL_AE_MODE, TYPE_BYTE, mode}};
    expected.insert(expected.end(), source_entries.begin(), source_entries.end());

    ASSERT_EQ(append_camera_metadata(target.get(), source.get()), 0);
    // Compares values as well as order, so an offset still counted from the source's data area
    // would show up here.
    EXPECT_EQ(Entries(target.get()), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
      camera_metadata_ro_entry_t entry{};
      ASSERT_EQ(get_camera_metadata_ro_entry(target.get(), i, &entry), 0);
      // This must hold after the append, not just in the source, because the values now lie at
      // other addresses.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.data.u8) % camera_metadata_type_size[entry.type],
                0u);
    }
    // Removing the first values moves the appended ones back down.
    ASSERT_EQ(delete_camera_metadata_entry(target.get(), 0), 0);
    // The curve's data space goes with its entry, so the entries behind it must still find their
    // values at the new places.
    expected.erase(expected.begin());
    EXPECT_EQ(Entries(target.get()), expected);
  }
}

// find() must give the first entry with the tag however the block was built: in tag order
// (where it may bisect), out of order, with repeated tags, and after appends and deletions
// that keep or break the order. The reference is a walk over the entries.
TEST(CameraMetadataBlock, FindGivesTheFirstEntryWithTheTagInAnyOrder) {
  // The four tags rise in value from kA to kD, which is what makes the rows below ordered or
  // unordered.
  constexpr uint32_t kA = ANDROID_COLOR_CORRECTION_MODE;
  constexpr uint32_t kB = ANDROID_CONTROL_AE_MODE;
  constexpr uint32_t kC = ANDROID_SENSOR_TIMESTAMP;
  constexpr uint32_t kD = ANDROID_STATISTICS_FACE_DETECT_MODE;
  struct Case {
    const char* name;
    std::vector<uint32_t> added;
    std::vector<uint32_t> appended;
    int deleted_index;  // -1: none
  };
  // The repeated rows matter for bisecting: in A, B, B, B, C the middle is index 2, but the answer
  // for B is 1. Deleting index 1 from A, D, B, C leaves A, B, C, a block that has become ordered.
  const Case kCases[] = {
      {"empty", {}, {}, -1},
      {"ascending", {kA, kB, kC, kD}, {}, -1},
      {"descending", {kD, kC, kB, kA}, {}, -1},
      {"repeated tags in order", {kA, kB, kB, kB, kC}, {}, -1},
      {"repeated tags out of order", {kC, kB, kC, kA, kB}, {}, -1},
      {"append continues the order", {kA, kB}, {kB, kC, kD}, -1},
      {"append goes back", {kB, kD}, {kA, kC}, -1},
      {"append of an unordered block", {kA}, {kD, kB}, -1},
      {"append onto an empty block", {}, {kC, kA}, -1},
      {"deleting the entry out of order", {kA, kD, kB, kC}, {}, 1},
      {"deleting from an ordered block", {kA, kB, kC, kD}, {}, 2},
  };
  // Includes a tag between kB and kC that no block contains, and the largest possible value, so
  // misses inside and past the range are covered.
  const uint32_t kProbes[] = {0, kA, kB, kC, kD, ANDROID_CONTROL_AF_MODE, UINT32_MAX};
  const std::vector<uint8_t> value = Pattern(TYPE_INT64, 1, 7);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Adds the tags in the order given and does not sort them. An empty list gives a block with no
    // entries.
    auto fill = [&](const std::vector<uint32_t>& tags) {
      Block block(allocate_camera_metadata(16, 256));
      for (const uint32_t tag : tags) {
        // The value is 8 bytes for each tag, so a byte tag gets 8 values and an int64 tag gets
        // one.
        const size_t count =
            value.size() / camera_metadata_type_size[get_camera_metadata_tag_type(tag)];
        EXPECT_EQ(add_camera_metadata_entry(block.get(), tag, value.data(), count), 0);
      }
      return block;
    };
    Block block = fill(c.added);
    ASSERT_NE(block, nullptr);
    if (!c.appended.empty()) {
      Block other = fill(c.appended);
      ASSERT_EQ(append_camera_metadata(block.get(), other.get()), 0);
    }
    // Runs after the append, so the index counts entries of the combined block.
    if (c.deleted_index >= 0) {
      ASSERT_EQ(delete_camera_metadata_entry(block.get(), static_cast<size_t>(c.deleted_index)), 0);
    }
    // A clone must answer lookups as its source does, including when the entries are out of order.
    Block clone(clone_camera_metadata(block.get()));
    for (const camera_metadata_t* searched : {block.get(), clone.get()}) {
      const size_t count = get_camera_metadata_entry_count(searched);
      for (const uint32_t tag : kProbes) {
        // `count` stands for not found. The loop ends at the first match because `first` then
        // differs from `count`.
        size_t first = count;
        for (size_t i = 0; i < count && first == count; ++i) {
          camera_metadata_ro_entry_t entry{};
          ASSERT_EQ(get_camera_metadata_ro_entry(searched, i, &entry), 0);
          if (entry.tag == tag) first = i;
        }
        camera_metadata_ro_entry_t found{};
        const int status = find_camera_metadata_ro_entry(searched, tag, &found);
        if (first == count) {
          EXPECT_EQ(status, -ENOENT) << "tag " << tag;
        } else {
          ASSERT_EQ(status, 0) << "tag " << tag;
          // The index is compared because entries with the same tag can hold equal values, and
          // only the index tells them apart.
          EXPECT_EQ(found.index, first) << "tag " << tag;
        }
      }
    }
  }
}

}  // namespace
