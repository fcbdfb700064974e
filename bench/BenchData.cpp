/*
 * Builds the synthetic capture results and buffers that the benchmarks feed to the module. A shape
 * becomes a list of tags picked from one cached table, each tag gets a typical value count and a
 * byte pattern, and the metadata block is sized from those counts before an entry is written. The
 * sizing and writing passes must agree on the counts, since the block does not grow. Contents
 * depend on the shape and timestamp alone, so runs stay comparable.
 */
#include "bench/BenchData.h"

#include <cstring>
#include <string>

#include <system/camera_metadata.h>

namespace zelk::bench {
namespace {

// Sections whose tags describe the camera rather than a frame.
bool IsStaticSection(uint32_t section) {
  switch (section) {
    case ANDROID_FLASH_INFO:
    case ANDROID_LENS_INFO:
    case ANDROID_SENSOR_INFO:
    case ANDROID_STATISTICS_INFO:
    case ANDROID_INFO:
    case ANDROID_QUIRKS:
    case ANDROID_DEPTH:
    case ANDROID_REPROCESS:
      return true;
    default:
      return false;
  }
}

bool IsStaticName(const std::string& name) {
  // Matching is by case-sensitive substring, hence both spellings. It drops names such as
  // availableModes from sections that otherwise hold per-frame tags.
  for (const char* word : {"available", "Available", "max", "Max", "Characteristics", "Keys"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// Per-frame result tags in tag order; the shading map is added separately.
const std::vector<uint32_t>& ResultTags() {
  // Built on first use and then shared, so the library's tags are walked once and the returned
  // reference stays valid while benchmarks run.
  static const std::vector<uint32_t> tags = [] {
    std::vector<uint32_t> list;
    for (uint32_t section = 0; section < ANDROID_SECTION_COUNT; ++section) {
      if (IsStaticSection(section)) continue;
      // A section's tags are numbered from its start without gaps, up to the first unknown.
      for (uint32_t tag = section << 16; get_camera_metadata_tag_name(tag) != nullptr; ++tag) {
        const char* name = get_camera_metadata_tag_name(tag);
        if (IsStaticName(name)) continue;
        if (tag == ANDROID_STATISTICS_LENS_SHADING_MAP) continue;
        list.push_back(tag);
      }
    }
    return list;
  }();
  return tags;
}

// Values a camera typically reports for `tag`; 1 for scalars.
size_t ValueCount(uint32_t tag) {
  // Counts are elements, not bytes. The face tags agree on two faces: 4 values per rectangle, 6
  // per landmark set, one id and one score each. MakeResult asks twice per tag, so the answer must
  // depend on the tag alone.
  switch (tag) {
    case ANDROID_COLOR_CORRECTION_TRANSFORM:
    case ANDROID_SENSOR_CALIBRATION_TRANSFORM1:
    case ANDROID_SENSOR_CALIBRATION_TRANSFORM2:
    case ANDROID_SENSOR_COLOR_TRANSFORM1:
    case ANDROID_SENSOR_COLOR_TRANSFORM2:
    case ANDROID_SENSOR_FORWARD_MATRIX1:
    case ANDROID_SENSOR_FORWARD_MATRIX2:
    case ANDROID_STATISTICS_PREDICTED_COLOR_TRANSFORM:
      return 9;
    case ANDROID_COLOR_CORRECTION_GAINS:
    case ANDROID_STATISTICS_PREDICTED_COLOR_GAINS:
    case ANDROID_SENSOR_BLACK_LEVEL_PATTERN:
    case ANDROID_SENSOR_DYNAMIC_BLACK_LEVEL:
    case ANDROID_SCALER_CROP_REGION:
    case ANDROID_SENSOR_TEST_PATTERN_DATA:
      return 4;
    case ANDROID_CONTROL_AE_REGIONS:
    case ANDROID_CONTROL_AF_REGIONS:
    case ANDROID_CONTROL_AWB_REGIONS:
      return 5;
    case ANDROID_CONTROL_AE_TARGET_FPS_RANGE:
    case ANDROID_LENS_FOCUS_RANGE:
    case ANDROID_JPEG_THUMBNAIL_SIZE:
    case ANDROID_SENSOR_OPAQUE_RAW_SIZE:
      return 2;
    case ANDROID_LENS_POSE_ROTATION:
    case ANDROID_SENSOR_NEUTRAL_COLOR_POINT:
      return 4;
    case ANDROID_LENS_POSE_TRANSLATION:
    case ANDROID_JPEG_GPS_COORDINATES:
      return 3;
    case ANDROID_LENS_INTRINSIC_CALIBRATION:
    case ANDROID_LENS_RADIAL_DISTORTION:
      return 6;
    case ANDROID_SENSOR_NOISE_PROFILE:
      return 8;
    case ANDROID_SENSOR_PROFILE_HUE_SAT_MAP:
      return 3 * 8 * 8;
    case ANDROID_SENSOR_PROFILE_TONE_CURVE:
    case ANDROID_TONEMAP_CURVE_BLUE:
    case ANDROID_TONEMAP_CURVE_GREEN:
    case ANDROID_TONEMAP_CURVE_RED:
      return 2 * 32;
    case ANDROID_SENSOR_OPTICAL_BLACK_REGIONS:
      return 8;
    case ANDROID_STATISTICS_FACE_RECTANGLES:
      return 4 * 2;
    case ANDROID_STATISTICS_FACE_LANDMARKS:
      return 6 * 2;
    case ANDROID_STATISTICS_FACE_IDS:
    case ANDROID_STATISTICS_FACE_SCORES:
      return 2;
    case ANDROID_STATISTICS_HISTOGRAM:
      return 3 * 64;
    case ANDROID_STATISTICS_SHARPNESS_MAP:
      return 3 * 8 * 6;
    case ANDROID_STATISTICS_HOT_PIXEL_MAP:
      return 2 * 16;
    case ANDROID_JPEG_GPS_PROCESSING_METHOD:
      return 32;
    default:
      return 1;
  }
}

size_t ElementSize(int type) { return camera_metadata_type_size[type]; }

void AddEntry(camera_metadata_t* block, uint32_t tag, size_t count, int64_t timestamp) {
  const int type = get_camera_metadata_tag_type(tag);
  std::vector<uint8_t> values(count * ElementSize(type));
  // Bytes count up from the tag's low byte and wrap at 256: repeatable data, with no meaning as
  // floats or enums.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(tag + i);
  // The timestamp is a single int64, so its default count of 1 gives exactly the 8 bytes copied
  // here.
  if (tag == ANDROID_SENSOR_TIMESTAMP) std::memcpy(values.data(), &timestamp, sizeof(timestamp));
  add_camera_metadata_entry(block, tag, values.data(), count);
}

}  // namespace

ResultShape RealisticShape() { return ResultShape{}; }

// 64 x 43 cells of 4 floats make 11008 values, or 44032 bytes, on top of the realistic entries.
ResultShape LargeShape() { return ResultShape{0, 64, 43}; }

ResultShape EntriesShape(size_t entries) { return ResultShape{entries, 0, 0}; }

android::CameraMetadata MakeResult(const ResultShape& shape, int64_t timestamp) {
  const std::vector<uint32_t>& tags = ResultTags();
  const size_t entries = shape.entries == 0 ? tags.size() : shape.entries;
  // Stretching repeats each tag in place; the timestamp appears once, at its own position.
  std::vector<uint32_t> chosen;
  bool has_timestamp = false;
  for (size_t i = 0; i < entries; ++i) {
    // With 100 tags, 250 entries would pick indices 0, 0, 0, 1, 1, 2 and so on, while 50 entries
    // would pick 0, 2, 4. The index never falls, so tag order holds.
    const uint32_t tag = tags[i * tags.size() / entries];
    if (tag == ANDROID_SENSOR_TIMESTAMP) {
      if (has_timestamp) continue;
      has_timestamp = true;
    }
    chosen.push_back(tag);
  }
  // Thinning can step over the timestamp, which each result must carry. Adding it makes one entry
  // more than asked: 8 picks become 9.
  if (!has_timestamp)
    chosen.insert(chosen.begin() + static_cast<long>(chosen.size() / 2), ANDROID_SENSOR_TIMESTAMP);
  const size_t shading_count = 4 * shape.shading_width * shape.shading_height;

  size_t data_size = 0;
  for (uint32_t tag : chosen) {
    // Values of up to 4 bytes sit inside the entry and add nothing here; larger ones are padded to
    // a multiple of 8. Nine rationals take 72 bytes, one int32 takes none.
    data_size += calculate_camera_metadata_entry_data_size(
        static_cast<uint8_t>(get_camera_metadata_tag_type(tag)), ValueCount(tag));
  }
  data_size += calculate_camera_metadata_entry_data_size(TYPE_FLOAT, shading_count);
  // The extra entry slot is for the shading map and stays empty when the shape has none.
  camera_metadata_t* block = allocate_camera_metadata(chosen.size() + 1, data_size);
  bool shading_added = shading_count == 0;
  for (uint32_t tag : chosen) {
    // The map goes in just before the first higher tag, which keeps a sorted list sorted.
    if (!shading_added && tag > ANDROID_STATISTICS_LENS_SHADING_MAP) {
      AddEntry(block, ANDROID_STATISTICS_LENS_SHADING_MAP, shading_count, timestamp);
      shading_added = true;
    }
    AddEntry(block, tag, ValueCount(tag), timestamp);
  }
  // The container takes ownership of the block and frees it.
  return android::CameraMetadata(block);
}

size_t UsedBytes(const android::CameraMetadata& result) {
  const camera_metadata_t* block = result.getAndLock();
  // The compact size covers the entries and data in use, so a spare slot is not counted.
  const size_t used = get_camera_metadata_compact_size(block);
  result.unlock(block);
  return used;
}

zelk::StreamBuffer MakeBuffer(int32_t buffer_id, int64_t timestamp) {
  zelk::StreamBuffer buffer{};
  buffer.timestamp = timestamp;
  buffer.buffer_id = buffer_id;
  // Matches the id BenchHost gives the input stream; a caller making an output buffer overrides
  // it.
  buffer.stream_id = 1;
  return buffer;
}

}  // namespace zelk::bench
