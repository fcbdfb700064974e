// The byte layout of the records shared with the host, measured on live objects: the address
// of each member minus the address of its record. On the device's ABI (32-bit ARM with libc++)
// these are the exact offsets the host reads; elsewhere the records keep the relations that
// make them so there (fixed scalar words, no padding before or between the callbacks).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <camera/CameraMetadata.h>
#include <utils/Vector.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/ReprocRequest.h"
#include "recorder/interfaces/ReprocStreamParams.h"
#include "recorder/interfaces/StreamBuffer.h"
#include "tests/layout/CameraHalLayout.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace zelk::testing {
namespace {

using recorder::ReprocCaps;
using recorder::ReprocParam;
using ::testing::_;
using ::testing::Invoke;

#if defined(__arm__) && defined(_LIBCPP_VERSION)
// The library macro is defined by libc++'s own headers, so this test has to stay below the
// includes: above them, an ARM build would take the other branch.
constexpr bool kDeviceAbi = true;
#else
constexpr bool kDeviceAbi = false;
#endif

// Subtracts addresses rather than using offsetof, whose support is conditional for types that are
// not standard-layout. Both arguments bind by reference and must lie in the same live object, or
// in the same array when a stride is measured; a copied member would give a meaningless distance,
// and one placed before the record would wrap to a huge value.
template <typename Record, typename Member>
size_t OffsetIn(const Record& record, const Member& member) {
  return static_cast<size_t>(reinterpret_cast<uintptr_t>(&member) -
                             reinterpret_cast<uintptr_t>(&record));
}

// One row of a layout table. The name serves the failure message, since the two numbers alone
// would not tell which member moved.
struct Field {
  std::string name;
  size_t measured;
  size_t expected;
};

// Uses EXPECT, so one moved member does not hide the others: a shift early in a record shows up in
// each later row too.
void ExpectFields(const std::vector<Field>& fields) {
  for (const Field& f : fields) EXPECT_EQ(f.measured, f.expected) << f.name;
}

// Consecutive array elements, so the stride includes any tail padding.
template <typename Record>
void ExpectStrideAndAlignment(size_t size, size_t alignment) {
  // Two neighbours are needed because the distance from one to the next is the whole size, tail
  // padding included, which no member offset reveals.
  Record records[2]{};
  EXPECT_EQ(OffsetIn(records[0], records[1]), size);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&records[0]) % alignment, 0u);
  EXPECT_EQ(alignof(Record), alignment);
}

// Guards the choice made by kDeviceAbi: an ARM build with another standard library would otherwise
// quietly compare against the relative expectations meant for other hosts.
TEST(RecordLayoutTest, TheBuildIsTheDevicesAbiOnArm) {
#if defined(__arm__)
  EXPECT_TRUE(kDeviceAbi) << "32-bit ARM builds use libc++, as the device does";
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(size_t), 4u);
  // The literal offsets further down rest on these sizes. With 24 bytes and alignment 8, a
  // callback placed at 16 ends at 40, which is again a multiple of 8, so a second one follows
  // without padding.
  EXPECT_EQ(sizeof(recorder::InputBufferCallback), 24u);
  EXPECT_EQ(alignof(recorder::InputBufferCallback), 8u);
  EXPECT_EQ(sizeof(recorder::ReprocessOutputCallback), 24u);
#else
  EXPECT_EQ(sizeof(void*), 8u);
#endif
}

// The expected numbers do not depend on kDeviceAbi, so a member whose width differs between 32-bit
// and 64-bit builds, such as a pointer, would break them if it moved a later field or the stride.
TEST(RecordLayoutTest, StreamBufferFields) {
  zelk::StreamBuffer b{};
  ExpectFields({{"timestamp", OffsetIn(b, b.timestamp), 56},
                {"stream_id", OffsetIn(b, b.stream_id), 72},
                {"buffer_id", OffsetIn(b, b.buffer_id), 80},
                {"fence", OffsetIn(b, b.fence), 84},
                {"host_reserved3", OffsetIn(b, b.host_reserved3), 88}});
  ExpectStrideAndAlignment<zelk::StreamBuffer>(120, 8);
}

// Both records have alignment 4 and the same numbers on either ABI. The last listed field closes
// each record: format at 16 plus one word gives 20, limits at 28 plus one word gives 32.
TEST(RecordLayoutTest, ReprocParamAndCapsFields) {
  ReprocParam p{};
  ExpectFields({{"width", OffsetIn(p, p.width), 8},
                {"height", OffsetIn(p, p.height), 12},
                {"format", OffsetIn(p, p.format), 16}});
  ExpectStrideAndAlignment<ReprocParam>(20, 4);

  ReprocCaps c{};
  ExpectFields({{"output_format", OffsetIn(c, c.output_format), 4},
                {"input_format", OffsetIn(c, c.input_format), 8},
                {"host_reserved0", OffsetIn(c, c.host_reserved0), 12},
                {"features", OffsetIn(c, c.features), 16},
                {"host_reserved1", OffsetIn(c, c.host_reserved1), 20},
                {"limits", OffsetIn(c, c.limits), 28}});
  ExpectStrideAndAlignment<ReprocCaps>(32, 4);
}

// On the device the second callback is expected at 16 + 24 = 40 and the end at 40 + 24 = 64. Those
// are written as literals so that a callback of another size fails here. Elsewhere the size is
// measured: a 32-byte callback gives 48 and 80.
TEST(RecordLayoutTest, InputStreamRecordCallbacksFollowTheFourWords) {
  InputReprocStreamParam r{};
  const size_t callback = sizeof(recorder::InputBufferCallback);
  ExpectFields({{"height", OffsetIn(r, r.height), 4},
                {"format", OffsetIn(r, r.format), 8},
                {"reserved", OffsetIn(r, r.reserved), 12},
                {"get_input_buffer_cb", OffsetIn(r, r.get_input_buffer_cb), 16},
                {"return_input_buffer_cb", OffsetIn(r, r.return_input_buffer_cb),
                 kDeviceAbi ? 40 : 16 + callback}});
  ExpectStrideAndAlignment<InputReprocStreamParam>(kDeviceAbi ? 64 : 16 + 2 * callback,
                                                   alignof(recorder::InputBufferCallback));
}

// Eight words end at 32, which is a multiple of both 8 and 16, so a callback with either alignment
// starts there without padding. On the device the record ends at 32 + 24 = 56.
TEST(RecordLayoutTest, OutputStreamRecordCallbackFollowsTheEightWords) {
  OutputReprocStreamParam r{};
  const size_t callback = sizeof(recorder::ReprocessOutputCallback);
  ExpectFields({{"format", OffsetIn(r, r.format), 8},
                {"reserved0", OffsetIn(r, r.reserved0), 12},
                {"stream_mode", OffsetIn(r, r.stream_mode), 20},
                {"burst_size", OffsetIn(r, r.burst_size), 24},
                {"reserved1", OffsetIn(r, r.reserved1), 28},
                {"reprocess_cb", OffsetIn(r, r.reprocess_cb), 32}});
  ExpectStrideAndAlignment<OutputReprocStreamParam>(kDeviceAbi ? 56 : 32 + callback,
                                                    alignof(recorder::ReprocessOutputCallback));
}

// The last two rows are sizes, put through the same table to get named failures. On the device 12
// bytes of metadata leave 32 - 12 = 20 for the vector; with 8-byte pointers the metadata formula
// gives 2 * 8 + 8 = 24.
TEST(RecordLayoutTest, RequestHoldsMetadataThenStreamIds) {
  ReprocRequest r;
  const size_t metadata = sizeof(android::CameraMetadata);
  ExpectFields(
      {{"metadata", OffsetIn(r, r.metadata), 0},
       {"stream_ids", OffsetIn(r, r.stream_ids), kDeviceAbi ? 12 : metadata},
       {"CameraMetadata size", metadata, kDeviceAbi ? 12 : 2 * sizeof(void*) + alignof(void*)},
       {"request size", sizeof(ReprocRequest),
        kDeviceAbi ? 32 : metadata + sizeof(android::Vector<int32_t>)}});
}

// What the host reads out of the records the module builds at Create, at the fixed offsets.
uint32_t WordAt(const void* record, size_t offset) {
  // Copying the bytes avoids reading the record through a pointer of an unrelated type. The value
  // comes out in the machine's own byte order, and the caller must keep offset + 4 within the
  // record.
  uint32_t word = 0;
  std::memcpy(&word, static_cast<const unsigned char*>(record) + offset, sizeof(word));
  return word;
}

// Create is run against a mock host whose handlers copy the words while the call is in progress,
// so the checks do not depend on the records outliving it. The host is declared before the module
// and is therefore destroyed after it.
TEST(RecordLayoutTest, ModuleFillsTheWordsTheHostReadsAtCreate) {
  ::testing::NiceMock<MockCameraContext> host;
  std::vector<uint32_t> input_words, output_words;
  ON_CALL(host, OnCreateInputReprocStream(_, _))
      .WillByDefault(Invoke([&](const InputReprocStreamParam* param, int32_t* id) {
        // Stops at 12 because the callbacks begin at 16; their bytes are not plain words that
        // could be compared with fixed values.
        for (size_t offset : {0u, 4u, 8u, 12u}) input_words.push_back(WordAt(param, offset));
        *id = kInputStreamId;
        return 0;
      }));
  ON_CALL(host, OnCreateOutputReprocStream(_, _, _))
      .WillByDefault(Invoke([&](const OutputReprocStreamParam* param, uint32_t, int32_t* id) {
        // Covers each word up to the callback at 32, the reserved ones included, so a stray value
        // in a reserved word is caught as well.
        for (size_t offset : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 28u}) {
          output_words.push_back(WordAt(param, offset));
        }
        *id = kOutputStreamId;
        return 0;
      }));
  android::sp<recorder::CameraHal> hal = new recorder::CameraHal(&host);
  const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
  // An ASSERT, because the word lists mean nothing after a failed Create. Success is shown by the
  // id that the output handler wrote, not by zero.
  ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv, 4000, 3000), MakeParam(kBlob, 1920, 1080),
                        9, 0x80000005u, &meta, nullptr),
            kOutputStreamId);
  // The match is on the exact count too: a second input stream creation would append four more
  // words and fail.
  EXPECT_THAT(input_words, ::testing::ElementsAre(4000u, 3000u, 0x23u, 0u));
  // In offset order: width, height, format, two zero words at 12 and 16, stream_mode 3 at 20,
  // burst_size at 24, and a zero at 28. The burst size has its top bit set, so the full 32 bits
  // must arrive unchanged. The 9 given to Create appears in none of these words.
  EXPECT_THAT(output_words,
              ::testing::ElementsAre(1920u, 1080u, 0x21u, 0u, 0u, 3u, 0x80000005u, 0u));
  EXPECT_EQ(hal->Delete(), 0);
}

}  // namespace
}  // namespace zelk::testing
