/*
 * Checks the camera metadata tag constants against the lookup functions that give a tag's type,
 * name and section name. A table of known tags pins exact values, a walk over all the sections
 * looks for gaps and duplicates, and a last test feeds in values that belong to no tag. The tests
 * share no state and rest on one layout: the section number is in the upper 16 bits of a tag and
 * its index within the section in the lower 16.
 */
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <system/camera_metadata.h>

namespace {

TEST(CameraMetadataTags, KnownTagsHaveTheirValueTypeAndNames) {
  struct Case {
    uint32_t tag;
    // The expected number, written out so that a renumbered constant fails even if its lookups
    // still agree: 0x000E0010 is index 0x10 of section 0x0E.
    uint32_t value;
    int type;
    const char* name;
    const char* section;
  };
  const Case kCases[] = {
      {ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, 0x000D0009u, TYPE_INT32,
       "availableInputOutputFormatsMap", "android.scaler"},
      {ANDROID_SENSOR_TIMESTAMP, 0x000E0010u, TYPE_INT64, "timestamp", "android.sensor"},
      {ANDROID_COLOR_CORRECTION_MODE, 0x00000000u, TYPE_BYTE, "mode", "android.colorCorrection"},
      {ANDROID_COLOR_CORRECTION_TRANSFORM, 0x00000001u, TYPE_RATIONAL, "transform",
       "android.colorCorrection"},
      {ANDROID_JPEG_GPS_COORDINATES, 0x00070000u, TYPE_DOUBLE, "gpsCoordinates", "android.jpeg"},
      {ANDROID_STATISTICS_LENS_SHADING_MAP, 0x0011000Bu, TYPE_FLOAT, "lensShadingMap",
       "android.statistics"},
      {ANDROID_SENSOR_INFO_ACTIVE_ARRAY_SIZE, 0x000F0000u, TYPE_INT32, "activeArraySize",
       "android.sensor.info"},
      {ANDROID_REQUEST_AVAILABLE_CAPABILITIES, 0x000C000Cu, TYPE_BYTE, "availableCapabilities",
       "android.request"},
      {ANDROID_SYNC_FRAME_NUMBER, 0x00170000u, TYPE_INT64, "frameNumber", "android.sync"},
      {ANDROID_DEPTH_DEPTH_IS_EXCLUSIVE, 0x00190004u, TYPE_BYTE, "depthIsExclusive",
       "android.depth"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tag, c.value);
    EXPECT_EQ(get_camera_metadata_tag_type(c.tag), c.type);
    EXPECT_STREQ(get_camera_metadata_tag_name(c.tag), c.name);
    EXPECT_STREQ(get_camera_metadata_section_name(c.tag), c.section);
  }
}

// Walks every section up to its END marker: the header's tags and the type table must agree.
TEST(CameraMetadataTags, EveryTagOfEverySectionIsTyped) {
  // Indexed by section number, so the order must follow the section numbering: the depth entry is
  // at index 25, which is 0x19, the upper half of 0x00190004.
  const uint32_t kSectionEnds[] = {
      ANDROID_COLOR_CORRECTION_END,
      ANDROID_CONTROL_END,
      ANDROID_DEMOSAIC_END,
      ANDROID_EDGE_END,
      ANDROID_FLASH_END,
      ANDROID_FLASH_INFO_END,
      ANDROID_HOT_PIXEL_END,
      ANDROID_JPEG_END,
      ANDROID_LENS_END,
      ANDROID_LENS_INFO_END,
      ANDROID_NOISE_REDUCTION_END,
      ANDROID_QUIRKS_END,
      ANDROID_REQUEST_END,
      ANDROID_SCALER_END,
      ANDROID_SENSOR_END,
      ANDROID_SENSOR_INFO_END,
      ANDROID_SHADING_END,
      ANDROID_STATISTICS_END,
      ANDROID_STATISTICS_INFO_END,
      ANDROID_TONEMAP_END,
      ANDROID_LED_END,
      ANDROID_INFO_END,
      ANDROID_BLACK_LEVEL_END,
      ANDROID_SYNC_END,
      ANDROID_REPROCESS_END,
      ANDROID_DEPTH_END,
  };
  // Guards only the length; entries in the wrong order are caught by the range checks in the loop.
  static_assert(sizeof(kSectionEnds) / sizeof(kSectionEnds[0]) == ANDROID_SECTION_COUNT);
  std::set<std::string> section_names;
  for (uint32_t section = 0; section < ANDROID_SECTION_COUNT; ++section) {
    const uint32_t start = section << 16;
    const uint32_t end = kSectionEnds[section];
    ASSERT_GT(end, start) << "section " << section;
    ASSERT_LT(end, (section + 1) << 16);
    // Must stop the test on null, since the next line builds a std::string from the pointer.
    ASSERT_NE(get_camera_metadata_section_name(start), nullptr);
    section_names.insert(get_camera_metadata_section_name(start));
    // Fresh for each section, because a tag name has to be unique only within its own section.
    std::set<std::string> names;
    for (uint32_t tag = start; tag < end; ++tag) {
      const int type = get_camera_metadata_tag_type(tag);
      ASSERT_GE(type, 0) << std::hex << tag;
      ASSERT_LT(type, NUM_TYPES);
      ASSERT_NE(get_camera_metadata_tag_name(tag), nullptr);
      EXPECT_TRUE(names.insert(get_camera_metadata_tag_name(tag)).second) << std::hex << tag;
    }
    // The end marker is exclusive, so a type here would mean that the table runs past the header's
    // tags.
    EXPECT_EQ(get_camera_metadata_tag_type(end), -1) << std::hex << end;
  }
  // A section name used twice would leave the set smaller than the section count.
  EXPECT_EQ(section_names.size(), static_cast<size_t>(ANDROID_SECTION_COUNT));
}

TEST(CameraMetadataTags, UnknownTagsHaveNoTypeOrName) {
  const uint32_t kUnknown[] = {ANDROID_SENSOR_END,
                               ANDROID_DEPTH_END,
                               static_cast<uint32_t>(ANDROID_SECTION_COUNT) << 16,
                               VENDOR_SECTION_START,
                               ANDROID_SCALER_START | 0xFFFFu,
                               0xFFFFFFFFu};
  for (const uint32_t tag : kUnknown) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(get_camera_metadata_tag_type(tag), -1);
    EXPECT_EQ(get_camera_metadata_tag_name(tag), nullptr);
  }
  // End markers are not tried here, since their upper bits still name a real section.
  EXPECT_EQ(get_camera_metadata_section_name(VENDOR_SECTION_START), nullptr);
  EXPECT_EQ(get_camera_metadata_section_name(static_cast<uint32_t>(ANDROID_SECTION_COUNT) << 16),
            nullptr);
}

}  // namespace
