// Capture results made of arbitrary entries (any tag, type and count, through the metadata
// layer's update), with missing, empty or arbitrary timestamps, paired with buffers and run
// through a burst while the camera fetches, gives back and delivers in the order the input says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <android/log.h>
#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>
#include <utils/StrongPointer.h>

#include "recorder/camera_hal/CameraHal.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace {

using zelk::testing::MockCameraContext;

// Values for entries larger than what the input can carry.
constexpr size_t kHugeBytes = size_t{1} << 20;
const std::vector<uint8_t>& HugeValues() {
  static const std::vector<uint8_t> values(kHugeBytes, 0x5C);
  return values;
}

int64_t Timestamp(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegralInRange<int64_t>(0, 3);
  return in.ConsumeIntegral<int64_t>();
}

// One entry of any tag and type; small counts carry input bytes, huge ones a fixed pattern.
void AddEntry(FuzzedDataProvider& in, android::CameraMetadata& result) {
  const uint32_t tag = in.ConsumeBool() ? (in.ConsumeIntegralInRange<uint32_t>(0, 26) << 16) |
                                              in.ConsumeIntegralInRange<uint32_t>(0, 40)
                                        : in.ConsumeIntegral<uint32_t>();
  const int tag_type = get_camera_metadata_tag_type(tag);
  const auto type = static_cast<uint8_t>(
      in.ConsumeBool() && tag_type >= 0 ? tag_type : in.ConsumeIntegralInRange<int>(0, NUM_TYPES));
  const size_t type_size = type < NUM_TYPES ? camera_metadata_type_size[type] : 1;
  size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(count * type_size);
  const uint8_t* values = bytes.data();
  count = bytes.size() / type_size;
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    count = in.ConsumeIntegralInRange<size_t>(0, kHugeBytes / type_size);
    values = HugeValues().data();
  }
  camera_metadata_ro_entry_t entry{};
  entry.tag = tag;
  entry.type = type;
  entry.count = count;
  entry.data.u8 = count != 0 ? values : nullptr;
  result.update(entry);
}

void AddTimestamp(FuzzedDataProvider& in, android::CameraMetadata& result, int64_t timestamp) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;  // none
    case 1:
      result.update(ANDROID_SENSOR_TIMESTAMP, static_cast<const int64_t*>(nullptr), 0);
      break;
    default: {
      const int64_t values[2] = {timestamp, Timestamp(in)};
      result.update(ANDROID_SENSOR_TIMESTAMP, values, in.ConsumeIntegralInRange<size_t>(1, 2));
    }
  }
}

// Every tag of the result, and the timestamp's, must be found at its first entry, whatever
// order the entries are in: a lookup may bisect a result in tag order, and must not when the
// order is broken.
void CheckLookups(const android::CameraMetadata& result) {
  const camera_metadata_t* block = result.getAndLock();
  if (block == nullptr) {  // nothing was added: no block to look in
    result.unlock(block);
    return;
  }
  const size_t count = get_camera_metadata_entry_count(block);
  std::vector<uint32_t> tags;
  for (size_t i = 0; i < count; ++i) {
    camera_metadata_ro_entry_t entry{};
    if (get_camera_metadata_ro_entry(block, i, &entry) != 0) __builtin_trap();
    tags.push_back(entry.tag);
  }
  tags.push_back(ANDROID_SENSOR_TIMESTAMP);
  for (const uint32_t tag : tags) {
    size_t first = 0;
    while (first < count && tags[first] != tag) ++first;
    camera_metadata_ro_entry_t found{};
    const int status = find_camera_metadata_ro_entry(block, tag, &found);
    if (first == count ? status != -ENOENT : status != 0 || found.index != first) {
      __builtin_trap();
    }
  }
  result.unlock(block);
}

void AddFrame(FuzzedDataProvider& in, zelk::recorder::ICameraModule& module, int32_t id) {
  const int64_t timestamp = Timestamp(in);
  android::CameraMetadata result;
  const int entries = in.ConsumeIntegralInRange<int>(0, 6);
  const int stamp_at = in.ConsumeIntegralInRange<int>(0, entries);
  for (int i = 0; i <= entries; ++i) {
    if (i == stamp_at) AddTimestamp(in, result, timestamp);
    if (i < entries) AddEntry(in, result);
  }
  CheckLookups(result);
  zelk::StreamBuffer buffer =
      zelk::testing::MakeBuffer(id, in.ConsumeBool() ? timestamp : Timestamp(in));
  zelk::StreamBuffer unused{};
  if (in.ConsumeBool()) module.Process(buffer, unused);
  module.AddResult(&result);
  if (in.ConsumeBool()) module.Process(buffer, unused);
}

// The camera's side: one callback, chosen by the input.
void ServeOne(FuzzedDataProvider& in, const MockCameraContext& host, int32_t id) {
  zelk::StreamBuffer buffer = zelk::testing::MakeBuffer(id, 0, zelk::testing::kOutputStreamId);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      host.FetchInput(buffer);
      break;
    case 1:
      buffer.buffer_id = in.ConsumeIntegralInRange<int32_t>(0, 8);
      host.GiveBackInput(buffer);
      break;
    default:
      host.DeliverOutput(buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::testing;
  FuzzedDataProvider in(data, size);
  ::testing::NiceMock<MockCameraContext> host;
  android::sp<zelk::recorder::CameraHal> hal = new zelk::recorder::CameraHal(&host);
  zelk::recorder::ICameraModule& module = *hal;
  const android::CameraMetadata static_meta = MakeStaticMeta(DefaultFormatsMap());
  const uint32_t burst = in.ConsumeIntegralInRange<uint32_t>(0, 4);
  module.Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 0, burst, &static_meta,
                nullptr);
  for (int32_t id = 0; in.remaining_bytes() > 0 && id < 64; ++id) {
    if (in.ConsumeBool()) {
      AddFrame(in, module, id);
    } else {
      ServeOne(in, host, id);
    }
  }
  module.Delete();
  return 0;
}
