// Helpers shared by the metadata tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <system/camera_metadata.h>

namespace zelk::test {

// One tag of each entry type.
inline uint32_t TagOfType(uint8_t type) {
  static constexpr uint32_t kTags[NUM_TYPES] = {ANDROID_CONTROL_AE_MODE,
                                                ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP,
                                                ANDROID_STATISTICS_LENS_SHADING_MAP,
                                                ANDROID_SENSOR_TIMESTAMP,
                                                ANDROID_SENSOR_NOISE_PROFILE,
                                                ANDROID_COLOR_CORRECTION_TRANSFORM};
  return kTags[type];
}

// `count` values of `type` as bytes, distinct per `seed`.
inline std::vector<uint8_t> Pattern(uint8_t type, size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count * camera_metadata_type_size[type]);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(size_t{seed} * 31u + i * 7u + 1u);
  }
  return bytes;
}

inline std::vector<uint8_t> Bytes(const camera_metadata_ro_entry_t& entry) {
  if (entry.count == 0) return {};
  return std::vector<uint8_t>(entry.data.u8,
                              entry.data.u8 + entry.count * camera_metadata_type_size[entry.type]);
}

// The used bytes of a block: equal contents give equal bytes.
inline std::vector<uint8_t> UsedBytes(const camera_metadata_t* block) {
  if (block == nullptr) return {};
  const auto* start = reinterpret_cast<const uint8_t*>(block);
  return std::vector<uint8_t>(start, start + get_camera_metadata_compact_size(block));
}

// An entry's contents, for comparing blocks entry by entry.
struct Entry {
  uint32_t tag;
  uint8_t type;
  std::vector<uint8_t> bytes;
  bool operator==(const Entry& other) const {
    return tag == other.tag && type == other.type && bytes == other.bytes;
  }
};

inline std::vector<Entry> Entries(const camera_metadata_t* block) {
  std::vector<Entry> entries;
  camera_metadata_ro_entry_t entry{};
  for (size_t i = 0; get_camera_metadata_ro_entry(block, i, &entry) == 0; ++i) {
    entries.push_back({entry.tag, entry.type, Bytes(entry)});
  }
  return entries;
}

}  // namespace zelk::test
