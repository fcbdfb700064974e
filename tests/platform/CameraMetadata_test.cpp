/*
 * Checks the CameraMetadata container against plain lists of entries, block addresses and a
 * running count of deep copies. The helpers borrow the container's block with getAndLock(), read
 * it and unlock it before they return, so a test can look inside between two changes.
 * CameraMetadataDeepCopyCount() is tied to no single container, so tests take a reading first and
 * compare later readings with it. The tests go from single calls to moved and locked blocks, and
 * end with a long run of random operations mirrored in a std::vector.
 */
#include <camera/CameraMetadata.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include <android/log.h>
#include <camera/CameraMetadataStats.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metadata_test_support.h"
#include "tests/support/LogCapture.h"

namespace {

using android::CameraMetadata;
using android::CameraMetadataDeepCopyCount;
using zelk::test::Bytes;
using zelk::test::Entries;
using zelk::test::Entry;
using zelk::test::Pattern;
using zelk::test::TagOfType;
using zelk::test::UsedBytes;

// The lock flag is padded to pointer size, which gives 24 bytes with 8-byte pointers. A further
// pointer-sized member stops the build here, while a small one could fit into the padding
// unnoticed.
static_assert(sizeof(CameraMetadata) == 3 * sizeof(void*), "vptr, buffer, lock flag");

// Reads the block without keeping the lock.
template <typename Fn>
auto WithBlock(const CameraMetadata& metadata, Fn fn) {
  // The block is null when the container has none, so a callback used on such a container must
  // accept null, as the one in BlockOf() does.
  const camera_metadata_t* block = metadata.getAndLock();
  // Plain `auto` makes the result a value, so entries or bytes are copied out while the lock is
  // still held.
  auto result = fn(block);
  // unlock() wants the same pointer that getAndLock() gave. This is an EXPECT because the function
  // returns a value, and the ASSERT macros work only in functions returning void.
  EXPECT_EQ(metadata.unlock(block), android::OK);
  return result;
}

std::vector<Entry> EntriesOf(const CameraMetadata& metadata) {
  return WithBlock(metadata, [](const camera_metadata_t* block) { return Entries(block); });
}

// Gives a snapshot as bytes, so that two readings of one container can show that a refused call in
// between changed nothing.
std::vector<uint8_t> UsedBytesOf(const CameraMetadata& metadata) {
  return WithBlock(metadata, [](const camera_metadata_t* block) { return UsedBytes(block); });
}

// The lock is gone once the pointer is returned, and a later change may free the block. Use the
// pointer as an identity to compare or to pass to unlock(), not to read through.
const camera_metadata_t* BlockOf(const CameraMetadata& metadata) {
  return WithBlock(metadata, [](const camera_metadata_t* block) { return block; });
}

// A block is compact when its total size equals the least size its present contents need, so it
// has no room to spare.
bool IsCompact(const CameraMetadata& metadata) {
  return WithBlock(metadata, [](const camera_metadata_t* block) {
    return get_camera_metadata_size(block) == get_camera_metadata_compact_size(block);
  });
}

// Goes through the typed overload that matches `type`.
android::status_t UpdateTyped(CameraMetadata& metadata, uint32_t tag, uint8_t type,
                              const void* data, size_t count) {
  // `type` alone picks the overload and is not checked against `tag`, which lets the random test
  // send mismatched pairs. `count` is in values, not bytes. The default branch serves rationals,
  // so callers must pass a type below NUM_TYPES.
  switch (type) {
    case TYPE_BYTE:
      return metadata.update(tag, static_cast<const uint8_t*>(data), count);
    case TYPE_INT32:
      return metadata.update(tag, static_cast<const int32_t*>(data), count);
    case TYPE_FLOAT:
      return metadata.update(tag, static_cast<const float*>(data), count);
    case TYPE_INT64:
      return metadata.update(tag, static_cast<const int64_t*>(data), count);
    case TYPE_DOUBLE:
      return metadata.update(tag, static_cast<const double*>(data), count);
    default:
      return metadata.update(tag, static_cast<const camera_metadata_rational_t*>(data), count);
  }
}

// Builds two entries, the timestamp first and the request id second. The append and erase tests
// depend on that order.
CameraMetadata WithTimestamp(int64_t timestamp, int32_t request_id) {
  CameraMetadata metadata;
  EXPECT_EQ(metadata.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), android::OK);
  EXPECT_EQ(metadata.update(ANDROID_REQUEST_ID, &request_id, 1), android::OK);
  return metadata;
}

TEST(CameraMetadata, EmptyContainerHoldsNoBlockAndCopiesNothing) {
  const CameraMetadata empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.entryCount(), 0u);
  EXPECT_FALSE(empty.exists(ANDROID_SENSOR_TIMESTAMP));
  const camera_metadata_ro_entry missing = empty.find(ANDROID_SENSOR_TIMESTAMP);
  EXPECT_EQ(missing.count, 0u);
  EXPECT_EQ(missing.data.u8, nullptr);
  EXPECT_EQ(BlockOf(empty), nullptr);

  // Starts with a block of its own, so the assignment below has to drop it rather than find
  // nothing to do.
  CameraMetadata assigned = WithTimestamp(1, 2);
  // Read after `assigned` is filled, so the difference covers only the copy, the assignment and
  // the append from the empty container.
  const uint64_t copies = CameraMetadataDeepCopyCount();
  const CameraMetadata copy(empty);
  assigned = empty;
  CameraMetadata appended;
  EXPECT_EQ(appended.append(empty), android::OK);
  EXPECT_EQ(BlockOf(copy), nullptr);
  EXPECT_EQ(BlockOf(assigned), nullptr);
  EXPECT_EQ(BlockOf(appended), nullptr);
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies);
}

// Each type through its typed overload, replaced in place by growing and shrinking counts.
TEST(CameraMetadata, UpdateStoresAndReplacesValuesOfEveryType) {
  // The order grows the entry to 64 values, shrinks it to none and grows it again. The last count,
  // 5, is what the check after the loops finds.
  const size_t kCounts[] = {1, 3, 64, 2, 0, 5};
  CameraMetadata metadata;
  for (uint8_t type = 0; type < NUM_TYPES; ++type) {
    for (const size_t count : kCounts) {
      SCOPED_TRACE(testing::Message() << "type " << int{type} << " count " << count);
      const std::vector<uint8_t> values = Pattern(type, count, type + static_cast<uint32_t>(count));
      ASSERT_EQ(UpdateTyped(metadata, TagOfType(type), type, values.data(), count), android::OK);
      // Types start at 0 and a repeated update replaces the entry, so after any count of type 3
      // there are 4 entries. An update that added instead would raise the number.
      EXPECT_EQ(metadata.entryCount(), type + 1u);
      // std::as_const selects the read-only find(). On the non-const object the call returns a
      // writable entry, and both must point at the same stored bytes.
      const camera_metadata_ro_entry found = std::as_const(metadata).find(TagOfType(type));
      EXPECT_EQ(found.type, type);
      EXPECT_EQ(found.count, count);
      EXPECT_EQ(Bytes(found), values);
      camera_metadata_entry mutable_found = metadata.find(TagOfType(type));
      EXPECT_EQ(mutable_found.data.u8, found.data.u8);
    }
  }
  // Writing through the mutable view changes the stored value.
  camera_metadata_entry gains = metadata.find(ANDROID_STATISTICS_LENS_SHADING_MAP);
  // Looked up afresh because the updates of later types may have moved the block since the float
  // entry was written. Index 4 below is the last of its 5 values.
  ASSERT_EQ(gains.count, 5u);
  gains.data.f[4] = 0.25f;
  EXPECT_EQ(std::as_const(metadata).find(ANDROID_STATISTICS_LENS_SHADING_MAP).data.f[4], 0.25f);
}

TEST(CameraMetadata, BadUpdatesFailAndLeaveTheContainerUnchanged) {
  CameraMetadata metadata = WithTimestamp(42, 7);
  // The bytes are taken once. No case may change them, so they stay the right reference for the
  // whole table.
  const std::vector<uint8_t> before = UsedBytesOf(metadata);
  const int64_t value64 = 5;
  const int32_t value32 = 5;

  struct Case {
    const char* what;
    std::function<android::status_t(CameraMetadata&)> update;
  };
  // Each case breaks one rule for an update. In the 32-bit row, 0x40000001 values of 4 bytes make
  // 0x100000004 bytes, which cut to 32 bits would look like 4, the size of one valid value.
  const Case kCases[] = {
      {"unknown tag", [&](CameraMetadata& m) { return m.update(ANDROID_SENSOR_END, &value64, 1); }},
      {"vendor tag",
       [&](CameraMetadata& m) { return m.update(VENDOR_SECTION_START, &value32, 1); }},
      {"int32 for an int64 tag",
       [&](CameraMetadata& m) { return m.update(ANDROID_SENSOR_TIMESTAMP, &value32, 1); }},
      {"int64 for an int32 tag",
       [&](CameraMetadata& m) { return m.update(ANDROID_REQUEST_ID, &value64, 1); }},
      {"null data with a count",
       [&](CameraMetadata& m) {
         // Null is refused because the count is 3. With a count of 0 it is accepted, as the test
         // of entries without values shows.
         return m.update(ANDROID_SENSOR_TIMESTAMP, static_cast<const int64_t*>(nullptr), 3);
       }},
      {"SIZE_MAX values",
       [&](CameraMetadata& m) { return m.update(ANDROID_SENSOR_TIMESTAMP, &value64, SIZE_MAX); }},
      {"bytes wrap size_t",
       [&](CameraMetadata& m) {
         // With 64-bit size_t the count is 2^61 + 1, and times 8 that wraps to 8 bytes, the size
         // of one valid value. The check has to come before the multiplication or detect the wrap.
         return m.update(ANDROID_SENSOR_TIMESTAMP, &value64, SIZE_MAX / 8 + 2);
       }},
      {"bytes wrap 32 bits",
       [&](CameraMetadata& m) { return m.update(ANDROID_REQUEST_ID, &value32, 0x40000001u); }},
      {"entry with a bad type",
       [&](CameraMetadata& m) {
         // Starting from an entry that find() returned keeps its data and count valid, so only the
         // changed field can cause the refusal.
         camera_metadata_ro_entry entry = std::as_const(m).find(ANDROID_SENSOR_TIMESTAMP);
         entry.type = 200;
         return m.update(entry);
       }},
      {"entry of another tag's type",
       [&](CameraMetadata& m) {
         camera_metadata_ro_entry entry = std::as_const(m).find(ANDROID_SENSOR_TIMESTAMP);
         // The entry still says int64 while the new tag takes int32, so the type must be checked
         // against the tag and not just for being a known type.
         entry.tag = ANDROID_REQUEST_ID;
         return m.update(entry);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.update(metadata), android::BAD_VALUE);
    EXPECT_EQ(UsedBytesOf(metadata), before);
  }
}

// A result may carry a timestamp entry that holds no value.
TEST(CameraMetadata, EntryWithoutValuesExistsAndSurvivesCopies) {
  CameraMetadata metadata;
  // The cast picks the int64 overload, since a bare nullptr would match several. Null data is
  // allowed here because the count is 0.
  ASSERT_EQ(metadata.update(ANDROID_SENSOR_TIMESTAMP, static_cast<const int64_t*>(nullptr), 0),
            android::OK);
  // The braced list holds its own objects, so both rounds check copies of `metadata`: one made by
  // the list and one written out.
  for (const CameraMetadata& m : {metadata, CameraMetadata(metadata)}) {
    EXPECT_FALSE(m.isEmpty());
    EXPECT_TRUE(m.exists(ANDROID_SENSOR_TIMESTAMP));
    const camera_metadata_ro_entry entry = std::as_const(m).find(ANDROID_SENSOR_TIMESTAMP);
    EXPECT_EQ(entry.type, TYPE_INT64);
    EXPECT_EQ(entry.count, 0u);
    EXPECT_EQ(entry.data.i64, nullptr);
  }
  const int64_t timestamp = 123;
  // Giving the entry a value must fill the existing one, so the count stays at 1.
  ASSERT_EQ(metadata.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), android::OK);
  EXPECT_EQ(metadata.entryCount(), 1u);
  EXPECT_EQ(std::as_const(metadata).find(ANDROID_SENSOR_TIMESTAMP).data.i64[0], 123);
}

// Values handed back from find() feed updates that grow or move the block.
TEST(CameraMetadata, UpdateTakesValuesFromItsOwnEntries) {
  CameraMetadata metadata;
  const std::vector<uint8_t> curve = Pattern(TYPE_FLOAT, 32, 9);
  ASSERT_EQ(UpdateTyped(metadata, ANDROID_TONEMAP_CURVE_RED, TYPE_FLOAT, curve.data(), 32),
            android::OK);
  const std::vector<uint8_t> mode = {1};
  ASSERT_EQ(metadata.update(ANDROID_TONEMAP_MODE, mode.data(), 1), android::OK);
  // The first round adds the green and blue entries, the second shrinks them to 8 values and the
  // third grows them back to 32.
  for (const size_t count : {32u, 8u, 32u}) {
    SCOPED_TRACE(count);
    // `red` points into the container's own block, so the update must read the values before it
    // frees or overwrites that memory.
    camera_metadata_ro_entry red = std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_RED);
    ASSERT_EQ(metadata.update(ANDROID_TONEMAP_CURVE_GREEN, red.data.f, count), android::OK);
    // The update of green may have moved the block, which would leave the old `red.data` dangling,
    // so the entry is fetched again.
    red = std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_RED);
    red.tag = ANDROID_TONEMAP_CURVE_BLUE;
    red.count = count;
    ASSERT_EQ(metadata.update(red), android::OK);
    // The first `count` floats of the curve: 8 values give 32 bytes, 32 give all 128.
    const std::vector<uint8_t> expected(
        curve.begin(), curve.begin() + static_cast<std::ptrdiff_t>(count * sizeof(float)));
    EXPECT_EQ(Bytes(std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_GREEN)), expected);
    EXPECT_EQ(Bytes(std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_BLUE)), expected);
  }
  const camera_metadata_ro_entry red = std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_RED);
  // Source and destination are the same entry here, and the values must come through unchanged.
  ASSERT_EQ(metadata.update(red), android::OK);
  EXPECT_EQ(Bytes(std::as_const(metadata).find(ANDROID_TONEMAP_CURVE_RED)), curve);
}

TEST(CameraMetadata, CopiesAreDeepCompactAndCounted) {
  const CameraMetadata original = WithTimestamp(1000, 3);
  const std::vector<Entry> contents = EntriesOf(original);

  uint64_t copies = CameraMetadataDeepCopyCount();
  CameraMetadata copy(original);
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies + 1);
  EXPECT_EQ(EntriesOf(copy), contents);
  EXPECT_TRUE(IsCompact(copy));
  EXPECT_NE(BlockOf(copy), BlockOf(original));

  // Changing the copy must not show in the original, which proves that they share no storage.
  const int64_t later = 2000;
  ASSERT_EQ(copy.update(ANDROID_SENSOR_TIMESTAMP, &later, 1), android::OK);
  EXPECT_EQ(EntriesOf(original), contents);

  copies = CameraMetadataDeepCopyCount();
  copy = original;
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies + 1);
  EXPECT_EQ(EntriesOf(copy), contents);

  // `alias` is `copy` itself. An assignment that freed the target's block first would lose the
  // contents it is about to read.
  CameraMetadata& alias = copy;
  copy = alias;
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies + 1) << "self-assignment copies nothing";
  EXPECT_EQ(EntriesOf(copy), contents);
}

TEST(CameraMetadata, AppendKeepsOrderAndDuplicatesAndCountsOneCopy) {
  CameraMetadata first = WithTimestamp(10, 1);
  const CameraMetadata second = WithTimestamp(20, 2);
  // The expected order is the target's entries and then the source's, with the repeated tags kept:
  // timestamps 10 and 20 both stay.
  std::vector<Entry> expected = EntriesOf(first);
  const std::vector<Entry> appended = EntriesOf(second);
  expected.insert(expected.end(), appended.begin(), appended.end());

  uint64_t copies = CameraMetadataDeepCopyCount();
  ASSERT_EQ(first.append(second), android::OK);
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies + 1);
  EXPECT_EQ(EntriesOf(first), expected);
  // Two timestamps are now stored, and find() gives the earlier one, so appending does not
  // override a value.
  EXPECT_EQ(std::as_const(first).find(ANDROID_SENSOR_TIMESTAMP).data.i64[0], 10);

  // Into an empty container it is a compact copy of the source.
  copies = CameraMetadataDeepCopyCount();
  CameraMetadata empty;
  ASSERT_EQ(empty.append(second), android::OK);
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies + 1);
  EXPECT_EQ(EntriesOf(empty), appended);
  EXPECT_TRUE(IsCompact(empty));

  // Self-append doubles the entries while it reads from the block it extends: 4 become 8, 16 and
  // then 32.
  for (int round = 0; round < 3; ++round) {
    const std::vector<Entry> before = EntriesOf(first);
    ASSERT_EQ(first.append(first), android::OK);
    std::vector<Entry> doubled = before;
    doubled.insert(doubled.end(), before.begin(), before.end());
    EXPECT_EQ(EntriesOf(first), doubled);
  }
  EXPECT_EQ(first.entryCount(), 32u);
}

// The platform's container rejects these (it checks or reads the other side's block); this one
// serves them and says so, so that a test of code that relies on them sees it.
TEST(CameraMetadata, AcquireOrAppendOfAContainerWithoutABlockLogsAnError) {
  zelk::testing::LogCapture log;
  CameraMetadata target = WithTimestamp(1, 1);
  CameraMetadata never_filled;
  EXPECT_EQ(target.append(never_filled), android::OK);
  // A fresh container of the same make gives the expected count, so nothing was added.
  EXPECT_EQ(target.entryCount(), WithTimestamp(1, 1).entryCount());
  // Taking over from a container without a block still drops what the target held.
  target.acquire(never_filled);
  EXPECT_TRUE(target.isEmpty());
  const auto line = [](const char* operation) {
    return zelk::testing::LogLine{
        ANDROID_LOG_ERROR, "CameraMetadata",
        std::string(operation) + ": the other container holds no metadata block"};
  };
  // ElementsAre demands exactly these two lines in call order, so an extra message from any other
  // call would fail too.
  EXPECT_THAT(log.Lines(), ::testing::ElementsAre(line("append"), line("acquire")));

  // Swap and a container emptied of its entries (it keeps a block) are fine on both.
  log.Clear();
  // After the erase isEmpty() is true although a block is still there, so the error must depend on
  // the block and not on isEmpty().
  CameraMetadata emptied;
  const int32_t request_id = 3;
  ASSERT_EQ(emptied.update(ANDROID_REQUEST_ID, &request_id, 1), android::OK);
  ASSERT_EQ(emptied.erase(ANDROID_REQUEST_ID), android::OK);
  ASSERT_TRUE(emptied.isEmpty());
  target.swap(never_filled);
  target.append(emptied);
  target.acquire(emptied);
  EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
}

TEST(CameraMetadata, SwapAcquireAndReleaseMoveBlocksWithoutCopying) {
  CameraMetadata a = WithTimestamp(1, 1);
  CameraMetadata b = WithTimestamp(2, 2);
  const camera_metadata_t* block_a = BlockOf(a);
  const camera_metadata_t* block_b = BlockOf(b);
  const uint64_t copies = CameraMetadataDeepCopyCount();

  a.swap(b);
  EXPECT_EQ(BlockOf(a), block_b);
  EXPECT_EQ(BlockOf(b), block_a);

  // `a` holds block_b at this point and gets block_a back, while `b` is left without a block.
  a.acquire(b);
  EXPECT_EQ(BlockOf(a), block_a);
  EXPECT_EQ(BlockOf(b), nullptr);
  EXPECT_TRUE(b.isEmpty());
  // Acquiring from itself must be recognised, or the container would drop the block it is about to
  // take.
  a.acquire(a);
  EXPECT_EQ(BlockOf(a), block_a);

  // release() hands the block to the caller, who must free it or pass it on. The constructor below
  // takes it over.
  camera_metadata_t* released = a.release();
  EXPECT_EQ(released, block_a);
  EXPECT_TRUE(a.isEmpty());
  CameraMetadata owner(released);
  EXPECT_EQ(std::as_const(owner).find(ANDROID_SENSOR_TIMESTAMP).data.i64[0], 1);
  owner.clear();
  EXPECT_EQ(BlockOf(owner), nullptr);
  EXPECT_EQ(CameraMetadataDeepCopyCount(), copies);
}

TEST(CameraMetadata, LockedContainerRefusesChanges) {
  CameraMetadata metadata = WithTimestamp(5, 6);
  CameraMetadata other = WithTimestamp(7, 8);
  // The lock is held until the unlock() near the end, so `block` stays readable through all the
  // refused calls.
  const camera_metadata_t* block = metadata.getAndLock();
  const std::vector<Entry> contents = Entries(block);
  const int64_t timestamp = 9;

  EXPECT_EQ(metadata.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), android::INVALID_OPERATION);
  EXPECT_EQ(metadata.append(other), android::INVALID_OPERATION);
  EXPECT_EQ(metadata.erase(ANDROID_SENSOR_TIMESTAMP), android::INVALID_OPERATION);
  EXPECT_EQ(metadata.find(ANDROID_SENSOR_TIMESTAMP).data.i64, nullptr) << "no writable view";
  EXPECT_EQ(metadata.release(), nullptr);
  // No status is checked for these five calls, so the comparison after them has to show that they
  // left the locked block alone. In `other.acquire(metadata)` the locked container is the source
  // and must keep its block.
  metadata.clear();
  metadata.swap(other);
  metadata.acquire(other);
  other.acquire(metadata);
  metadata = other;
  EXPECT_EQ(Entries(block), contents);
  // Reading through the const find() still works under the lock; only the writable view is
  // withheld.
  EXPECT_EQ(std::as_const(metadata).find(ANDROID_SENSOR_TIMESTAMP).data.i64[0], 5);

  // A wrong pointer is refused and the lock stays, which is why the next call with the right one
  // succeeds and a second one does not.
  EXPECT_EQ(metadata.unlock(BlockOf(other)), android::BAD_VALUE);
  EXPECT_EQ(metadata.unlock(block), android::OK);
  EXPECT_EQ(metadata.unlock(block), android::INVALID_OPERATION);
  EXPECT_EQ(metadata.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1), android::OK);
}

TEST(CameraMetadata, EraseRemovesTheFirstEntryOfTheTag) {
  // The timestamps are traced as 1, 2 after the append, then 2, then none. The two request ids are
  // left at the end.
  CameraMetadata metadata = WithTimestamp(1, 1);
  ASSERT_EQ(metadata.append(WithTimestamp(2, 2)), android::OK);
  ASSERT_EQ(metadata.erase(ANDROID_SENSOR_TIMESTAMP), android::OK);
  EXPECT_EQ(std::as_const(metadata).find(ANDROID_SENSOR_TIMESTAMP).data.i64[0], 2);
  EXPECT_EQ(metadata.entryCount(), 3u);
  ASSERT_EQ(metadata.erase(ANDROID_SENSOR_TIMESTAMP), android::OK);
  EXPECT_FALSE(metadata.exists(ANDROID_SENSOR_TIMESTAMP));
  // Erasing a tag that is not there counts as success and changes nothing.
  EXPECT_EQ(metadata.erase(ANDROID_SENSOR_TIMESTAMP), android::OK);
  EXPECT_EQ(metadata.entryCount(), 2u);
}

// Random operations on arbitrary tags, types and counts, checked against a plain list of
// entries. Run under ASan this also checks that no operation touches memory it should not.
TEST(CameraMetadata, RandomOperationsMatchAModel) {
  // The fixed seed makes a failing step repeatable with the same standard library.
  std::mt19937 random(20240611u);
  // Gives 0 to bound - 1. The bound must not be 0, because bound - 1 would wrap to the largest
  // uint32_t.
  auto pick = [&random](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random);
  };
  // Follows the container's rule that the first entry of a tag is the one meant. The pointer is
  // valid only until the model next changes size.
  auto first_of = [](std::vector<Entry>& model, uint32_t tag) {
    for (Entry& e : model) {
      if (e.tag == tag) return &e;
    }
    return static_cast<Entry*>(nullptr);
  };
  // The order matters: the first seven counts are usable and the last two are too large. With
  // 64-bit size_t, SIZE_MAX / 4 + 1 is 2^62, and times 4 it wraps to 0 bytes.
  const size_t kCounts[] = {0, 1, 2, 3, 5, 16, 300, SIZE_MAX, SIZE_MAX / 4 + 1};

  CameraMetadata metadata;
  std::vector<Entry> model;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // Of ten outcomes, 0 to 5 update, 6 and 7 erase, 8 appends the container to itself and 9
    // copies it. An 8 with 200 or more entries also goes to the copy.
    const uint32_t op = pick(10);
    if (op < 6) {
      // Mostly known tags, sometimes a tag past a section's end.
      const uint32_t section = pick(ANDROID_SECTION_COUNT + 1);
      const uint32_t tag = (section << 16) | pick(24);
      const int tag_type = get_camera_metadata_tag_type(tag);
      // A known tag gets its own type about seven times in eight. Otherwise the type is drawn at
      // random and may still happen to match.
      const uint8_t type = tag_type >= 0 && pick(8) != 0 ? static_cast<uint8_t>(tag_type)
                                                         : static_cast<uint8_t>(pick(NUM_TYPES));
      const uint32_t kinds = pick(4) == 0 ? static_cast<uint32_t>(std::size(kCounts)) : 7u;
      const size_t count = kCounts[pick(kinds)];
      // An unknown tag has a negative type, which equals no `type`, so its updates are expected to
      // fail.
      const bool valid = tag_type == type && count <= 300;
      // A refused update gets just 64 bytes, even with a count of 300, so reading the values
      // before the checks would run past the buffer.
      const std::vector<uint8_t> values =
          valid ? Pattern(type, count, static_cast<uint32_t>(step)) : std::vector<uint8_t>(64);
      ASSERT_EQ(UpdateTyped(metadata, tag, type, values.data(), count),
                valid ? android::OK : android::BAD_VALUE);
      if (!valid) continue;
      // An existing tag has its first entry replaced in place, and a new tag goes to the end, as
      // in the container.
      if (Entry* e = first_of(model, tag)) {
        e->bytes = values;
      } else {
        model.push_back({tag, type, values});
      }
    } else if (op < 8) {
      if (model.empty()) continue;
      // The tag comes from a randomly chosen entry, but the erase removes the first entry with
      // that tag, which may be another one.
      const uint32_t tag = model[pick(static_cast<uint32_t>(model.size()))].tag;
      ASSERT_EQ(metadata.erase(tag), android::OK);
      model.erase(model.begin() + (first_of(model, tag) - model.data()));
    } else if (op == 8 && model.size() < 200) {
      // The limit of 200 keeps the doubling in hand: 199 entries become 398, and no append follows
      // until erases bring the number down.
      ASSERT_EQ(metadata.append(metadata), android::OK);
      // Inserting a vector's own range into itself is not allowed, so the model needs a separate
      // copy.
      const std::vector<Entry> copy = model;
      model.insert(model.end(), copy.begin(), copy.end());
    } else {
      // The contents end up as they were, so the model is untouched, but the container now owns
      // the block made by the copy.
      CameraMetadata copy(metadata);
      metadata.clear();
      metadata.swap(copy);
    }
    ASSERT_EQ(metadata.entryCount(), model.size());
    // Comparing every entry is slow, so it is done on steps divisible by 64 that get this far, and
    // once more at the end.
    if (step % 64 == 0) {
      ASSERT_EQ(EntriesOf(metadata), model);
    }
  }
  EXPECT_EQ(EntriesOf(metadata), model);
}

}  // namespace
