// Tag table: one array per section, indexed by the tag's low 16 bits, so lookups are O(1).

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <system/camera_metadata.h>

namespace {

// Answers three questions about a 32-bit camera metadata tag: its value type, its short name and
// its section's name. The high 16 bits pick a row of kSections, which points at that section's tag
// array and gives its length; the low 16 bits pick the row in that array. The type and name
// queries share LookUp, which checks both halves, while the section query checks only the high
// half. Nothing here stores a tag number, so the order of the rows is the mapping. The tables are
// constexpr and never written, so calls need no lock, setup or order.
struct TagInfo {
  // Last part of the dotted name only. It is not unique across sections: "mode" appears under
  // control, edge, flash and others, so a full name needs the section name too.
  const char* name;
  // One of the TYPE_ constants, kept in a byte and widened to int when it is returned. It
  // describes a single value; how many values an entry holds is not recorded here.
  uint8_t type;
};

// Describes one section. The array is held as a pointer, which loses its length, so the row count
// has to travel beside it.
struct SectionInfo {
  // Full dotted prefix without a trailing dot, so a caller that joins it to a tag name must add
  // the dot.
  const char* name;
  const TagInfo* tags;
  // Exclusive upper bound for the low half of a tag; LookUp relies on it to stay inside the array.
  size_t tag_count;
};

// Tags in [start, end): the header's END marker must match the table.
constexpr size_t Span(uint32_t start, uint32_t end) { return end - start; }

// A row's position is its tag's offset from the section's START. Here "gains" is the third row, so
// it answers for START + 2. Inserting or removing a row in the middle shifts every later tag to
// the wrong name and type.
constexpr TagInfo kColorCorrectionTags[] = {
    {"mode", TYPE_BYTE},
    {"transform", TYPE_RATIONAL},
    {"gains", TYPE_FLOAT},
    {"aberrationMode", TYPE_BYTE},
    {"availableAberrationModes", TYPE_BYTE},
};
// END is one past the last tag, so END - START is the number of rows needed. The check compares
// counts alone: swapped rows or a wrong type still compile, so order and types must be compared
// with the header by hand.
static_assert(std::size(kColorCorrectionTags) ==
              Span(ANDROID_COLOR_CORRECTION_START, ANDROID_COLOR_CORRECTION_END));

// Second row of kSections, so its tags begin at 0x00010000. For example, 0x00010003 splits into
// section 1 and index 3, which is "aeMode" with TYPE_BYTE.
constexpr TagInfo kControlTags[] = {
    {"aeAntibandingMode", TYPE_BYTE},
    {"aeExposureCompensation", TYPE_INT32},
    {"aeLock", TYPE_BYTE},
    {"aeMode", TYPE_BYTE},
    {"aeRegions", TYPE_INT32},
    {"aeTargetFpsRange", TYPE_INT32},
    {"aePrecaptureTrigger", TYPE_BYTE},
    {"afMode", TYPE_BYTE},
    {"afRegions", TYPE_INT32},
    {"afTrigger", TYPE_BYTE},
    {"awbLock", TYPE_BYTE},
    {"awbMode", TYPE_BYTE},
    {"awbRegions", TYPE_INT32},
    {"captureIntent", TYPE_BYTE},
    {"effectMode", TYPE_BYTE},
    {"mode", TYPE_BYTE},
    {"sceneMode", TYPE_BYTE},
    {"videoStabilizationMode", TYPE_BYTE},
    {"aeAvailableAntibandingModes", TYPE_BYTE},
    {"aeAvailableModes", TYPE_BYTE},
    {"aeAvailableTargetFpsRanges", TYPE_INT32},
    {"aeCompensationRange", TYPE_INT32},
    {"aeCompensationStep", TYPE_RATIONAL},
    {"afAvailableModes", TYPE_BYTE},
    {"availableEffects", TYPE_BYTE},
    {"availableSceneModes", TYPE_BYTE},
    {"availableVideoStabilizationModes", TYPE_BYTE},
    {"awbAvailableModes", TYPE_BYTE},
    {"maxRegions", TYPE_INT32},
    {"sceneModeOverrides", TYPE_BYTE},
    {"aePrecaptureId", TYPE_INT32},
    {"aeState", TYPE_BYTE},
    {"afState", TYPE_BYTE},
    {"afTriggerId", TYPE_INT32},
    {"awbState", TYPE_BYTE},
    {"availableHighSpeedVideoConfigurations", TYPE_INT32},
    {"aeLockAvailable", TYPE_BYTE},
    {"awbLockAvailable", TYPE_BYTE},
    {"availableModes", TYPE_BYTE},
    {"postRawSensitivityBoostRange", TYPE_INT32},
    {"postRawSensitivityBoost", TYPE_INT32},
};
static_assert(std::size(kControlTags) == Span(ANDROID_CONTROL_START, ANDROID_CONTROL_END));

// With a single row, only index 0 is valid: 0x00020000 resolves to "mode" and 0x00020001 is
// refused.
constexpr TagInfo kDemosaicTags[] = {
    {"mode", TYPE_BYTE},
};
static_assert(std::size(kDemosaicTags) == Span(ANDROID_DEMOSAIC_START, ANDROID_DEMOSAIC_END));

constexpr TagInfo kEdgeTags[] = {
    {"mode", TYPE_BYTE},
    {"strength", TYPE_BYTE},
    {"availableEdgeModes", TYPE_BYTE},
};
static_assert(std::size(kEdgeTags) == Span(ANDROID_EDGE_START, ANDROID_EDGE_END));

// Where several rows share a line, indices run left to right and then down: "firingPower" is 0,
// "mode" is 2, "colorTemperature" is 3 and "state" is 5. Reading by column would give wrong
// offsets.
constexpr TagInfo kFlashTags[] = {
    {"firingPower", TYPE_BYTE},      {"firingTime", TYPE_INT64}, {"mode", TYPE_BYTE},
    {"colorTemperature", TYPE_BYTE}, {"maxEnergy", TYPE_BYTE},   {"state", TYPE_BYTE},
};
static_assert(std::size(kFlashTags) == Span(ANDROID_FLASH_START, ANDROID_FLASH_END));

// A nested name such as android.flash.info is a section of its own, not a continuation of
// android.flash. Its indices start again at 0, so "available" is 0x00050000.
constexpr TagInfo kFlashInfoTags[] = {
    {"available", TYPE_BYTE},
    {"chargeDuration", TYPE_INT64},
};
static_assert(std::size(kFlashInfoTags) == Span(ANDROID_FLASH_INFO_START, ANDROID_FLASH_INFO_END));

constexpr TagInfo kHotPixelTags[] = {
    {"mode", TYPE_BYTE},
    {"availableHotPixelModes", TYPE_BYTE},
};
static_assert(std::size(kHotPixelTags) == Span(ANDROID_HOT_PIXEL_START, ANDROID_HOT_PIXEL_END));

constexpr TagInfo kJpegTags[] = {
    {"gpsCoordinates", TYPE_DOUBLE}, {"gpsProcessingMethod", TYPE_BYTE},
    {"gpsTimestamp", TYPE_INT64},    {"orientation", TYPE_INT32},
    {"quality", TYPE_BYTE},          {"thumbnailQuality", TYPE_BYTE},
    {"thumbnailSize", TYPE_INT32},   {"availableThumbnailSizes", TYPE_INT32},
    {"maxSize", TYPE_INT32},         {"size", TYPE_INT32},
};
static_assert(std::size(kJpegTags) == Span(ANDROID_JPEG_START, ANDROID_JPEG_END));

constexpr TagInfo kLensTags[] = {
    {"aperture", TYPE_FLOAT},
    {"filterDensity", TYPE_FLOAT},
    {"focalLength", TYPE_FLOAT},
    {"focusDistance", TYPE_FLOAT},
    {"opticalStabilizationMode", TYPE_BYTE},
    {"facing", TYPE_BYTE},
    {"poseRotation", TYPE_FLOAT},
    {"poseTranslation", TYPE_FLOAT},
    {"focusRange", TYPE_FLOAT},
    {"state", TYPE_BYTE},
    {"intrinsicCalibration", TYPE_FLOAT},
    {"radialDistortion", TYPE_FLOAT},
};
static_assert(std::size(kLensTags) == Span(ANDROID_LENS_START, ANDROID_LENS_END));

// Two rows to a line, so "shadingMapSize", first on the fourth line, has index 6 and tag
// 0x00090006.
constexpr TagInfo kLensInfoTags[] = {
    {"availableApertures", TYPE_FLOAT},    {"availableFilterDensities", TYPE_FLOAT},
    {"availableFocalLengths", TYPE_FLOAT}, {"availableOpticalStabilization", TYPE_BYTE},
    {"hyperfocalDistance", TYPE_FLOAT},    {"minimumFocusDistance", TYPE_FLOAT},
    {"shadingMapSize", TYPE_INT32},        {"focusDistanceCalibration", TYPE_BYTE},
};
static_assert(std::size(kLensInfoTags) == Span(ANDROID_LENS_INFO_START, ANDROID_LENS_INFO_END));

constexpr TagInfo kNoiseReductionTags[] = {
    {"mode", TYPE_BYTE},
    {"strength", TYPE_BYTE},
    {"availableNoiseReductionModes", TYPE_BYTE},
};
static_assert(std::size(kNoiseReductionTags) ==
              Span(ANDROID_NOISE_REDUCTION_START, ANDROID_NOISE_REDUCTION_END));

constexpr TagInfo kQuirksTags[] = {
    {"meteringCropRegion", TYPE_BYTE}, {"triggerAfWithAuto", TYPE_BYTE},
    {"useZslFormat", TYPE_BYTE},       {"usePartialResult", TYPE_BYTE},
    {"partialResult", TYPE_BYTE},
};
static_assert(std::size(kQuirksTags) == Span(ANDROID_QUIRKS_START, ANDROID_QUIRKS_END));

constexpr TagInfo kRequestTags[] = {
    {"frameCount", TYPE_INT32},           {"id", TYPE_INT32},
    {"inputStreams", TYPE_INT32},         {"metadataMode", TYPE_BYTE},
    {"outputStreams", TYPE_INT32},        {"type", TYPE_BYTE},
    {"maxNumOutputStreams", TYPE_INT32},  {"maxNumReprocessStreams", TYPE_INT32},
    {"maxNumInputStreams", TYPE_INT32},   {"pipelineDepth", TYPE_BYTE},
    {"pipelineMaxDepth", TYPE_BYTE},      {"partialResultCount", TYPE_INT32},
    {"availableCapabilities", TYPE_BYTE}, {"availableRequestKeys", TYPE_INT32},
    {"availableResultKeys", TYPE_INT32},  {"availableCharacteristicsKeys", TYPE_INT32},
};
static_assert(std::size(kRequestTags) == Span(ANDROID_REQUEST_START, ANDROID_REQUEST_END));

// Sizes and formats are TYPE_INT32 but durations are TYPE_INT64, so neighbouring "available" rows
// differ in element width. Copying a row to make a new one needs its type checked.
constexpr TagInfo kScalerTags[] = {
    {"cropRegion", TYPE_INT32},
    {"availableFormats", TYPE_INT32},
    {"availableJpegMinDurations", TYPE_INT64},
    {"availableJpegSizes", TYPE_INT32},
    {"availableMaxDigitalZoom", TYPE_FLOAT},
    {"availableProcessedMinDurations", TYPE_INT64},
    {"availableProcessedSizes", TYPE_INT32},
    {"availableRawMinDurations", TYPE_INT64},
    {"availableRawSizes", TYPE_INT32},
    {"availableInputOutputFormatsMap", TYPE_INT32},
    {"availableStreamConfigurations", TYPE_INT32},
    {"availableMinFrameDurations", TYPE_INT64},
    {"availableStallDurations", TYPE_INT64},
    {"croppingType", TYPE_BYTE},
};
static_assert(std::size(kScalerTags) == Span(ANDROID_SCALER_START, ANDROID_SCALER_END));

// "timestamp" has index 16, which makes its tag 0x000E0010. It must stay TYPE_INT64:
// CameraHal::AddResult refuses a sensor timestamp entry of any other type and then cannot pair the
// frame.
constexpr TagInfo kSensorTags[] = {
    {"exposureTime", TYPE_INT64},
    {"frameDuration", TYPE_INT64},
    {"sensitivity", TYPE_INT32},
    {"referenceIlluminant1", TYPE_BYTE},
    {"referenceIlluminant2", TYPE_BYTE},
    {"calibrationTransform1", TYPE_RATIONAL},
    {"calibrationTransform2", TYPE_RATIONAL},
    {"colorTransform1", TYPE_RATIONAL},
    {"colorTransform2", TYPE_RATIONAL},
    {"forwardMatrix1", TYPE_RATIONAL},
    {"forwardMatrix2", TYPE_RATIONAL},
    {"baseGainFactor", TYPE_RATIONAL},
    {"blackLevelPattern", TYPE_INT32},
    {"maxAnalogSensitivity", TYPE_INT32},
    {"orientation", TYPE_INT32},
    {"profileHueSatMapDimensions", TYPE_INT32},
    {"timestamp", TYPE_INT64},
    {"temperature", TYPE_FLOAT},
    {"neutralColorPoint", TYPE_RATIONAL},
    {"noiseProfile", TYPE_DOUBLE},
    {"profileHueSatMap", TYPE_FLOAT},
    {"profileToneCurve", TYPE_FLOAT},
    {"greenSplit", TYPE_FLOAT},
    {"testPatternData", TYPE_INT32},
    {"testPatternMode", TYPE_INT32},
    {"availableTestPatternModes", TYPE_INT32},
    {"rollingShutterSkew", TYPE_INT64},
    {"opticalBlackRegions", TYPE_INT32},
    {"dynamicBlackLevel", TYPE_FLOAT},
    {"dynamicWhiteLevel", TYPE_INT32},
    {"opaqueRawSize", TYPE_INT32},
};
static_assert(std::size(kSensorTags) == Span(ANDROID_SENSOR_START, ANDROID_SENSOR_END));

constexpr TagInfo kSensorInfoTags[] = {
    {"activeArraySize", TYPE_INT32},
    {"sensitivityRange", TYPE_INT32},
    {"colorFilterArrangement", TYPE_BYTE},
    {"exposureTimeRange", TYPE_INT64},
    {"maxFrameDuration", TYPE_INT64},
    {"physicalSize", TYPE_FLOAT},
    {"pixelArraySize", TYPE_INT32},
    {"whiteLevel", TYPE_INT32},
    {"timestampSource", TYPE_BYTE},
    {"lensShadingApplied", TYPE_BYTE},
    {"preCorrectionActiveArraySize", TYPE_INT32},
};
static_assert(std::size(kSensorInfoTags) ==
              Span(ANDROID_SENSOR_INFO_START, ANDROID_SENSOR_INFO_END));

constexpr TagInfo kShadingTags[] = {
    {"mode", TYPE_BYTE},
    {"strength", TYPE_BYTE},
    {"availableModes", TYPE_BYTE},
};
static_assert(std::size(kShadingTags) == Span(ANDROID_SHADING_START, ANDROID_SHADING_END));

constexpr TagInfo kStatisticsTags[] = {
    {"faceDetectMode", TYPE_BYTE},
    {"histogramMode", TYPE_BYTE},
    {"sharpnessMapMode", TYPE_BYTE},
    {"hotPixelMapMode", TYPE_BYTE},
    {"faceIds", TYPE_INT32},
    {"faceLandmarks", TYPE_INT32},
    {"faceRectangles", TYPE_INT32},
    {"faceScores", TYPE_BYTE},
    {"histogram", TYPE_INT32},
    {"sharpnessMap", TYPE_INT32},
    {"lensShadingCorrectionMap", TYPE_BYTE},
    {"lensShadingMap", TYPE_FLOAT},
    {"predictedColorGains", TYPE_FLOAT},
    {"predictedColorTransform", TYPE_RATIONAL},
    {"sceneFlicker", TYPE_BYTE},
    {"hotPixelMap", TYPE_INT32},
    {"lensShadingMapMode", TYPE_BYTE},
};
static_assert(std::size(kStatisticsTags) == Span(ANDROID_STATISTICS_START, ANDROID_STATISTICS_END));

constexpr TagInfo kStatisticsInfoTags[] = {
    {"availableFaceDetectModes", TYPE_BYTE},
    {"histogramBucketCount", TYPE_INT32},
    {"maxFaceCount", TYPE_INT32},
    {"maxHistogramCount", TYPE_INT32},
    {"maxSharpnessMapValue", TYPE_INT32},
    {"sharpnessMapSize", TYPE_INT32},
    {"availableHotPixelMapModes", TYPE_BYTE},
    {"availableLensShadingMapModes", TYPE_BYTE},
};
static_assert(std::size(kStatisticsInfoTags) ==
              Span(ANDROID_STATISTICS_INFO_START, ANDROID_STATISTICS_INFO_END));

// Three rows to a line: "mode" is index 3, "gamma" is 6 and "presetCurve" is 7.
constexpr TagInfo kTonemapTags[] = {
    {"curveBlue", TYPE_FLOAT}, {"curveGreen", TYPE_FLOAT},     {"curveRed", TYPE_FLOAT},
    {"mode", TYPE_BYTE},       {"maxCurvePoints", TYPE_INT32}, {"availableToneMapModes", TYPE_BYTE},
    {"gamma", TYPE_FLOAT},     {"presetCurve", TYPE_BYTE},
};
static_assert(std::size(kTonemapTags) == Span(ANDROID_TONEMAP_START, ANDROID_TONEMAP_END));

constexpr TagInfo kLedTags[] = {
    {"transmit", TYPE_BYTE},
    {"availableLeds", TYPE_BYTE},
};
static_assert(std::size(kLedTags) == Span(ANDROID_LED_START, ANDROID_LED_END));

constexpr TagInfo kInfoTags[] = {
    {"supportedHardwareLevel", TYPE_BYTE},
};
static_assert(std::size(kInfoTags) == Span(ANDROID_INFO_START, ANDROID_INFO_END));

constexpr TagInfo kBlackLevelTags[] = {
    {"lock", TYPE_BYTE},
};
static_assert(std::size(kBlackLevelTags) ==
              Span(ANDROID_BLACK_LEVEL_START, ANDROID_BLACK_LEVEL_END));

constexpr TagInfo kSyncTags[] = {
    {"frameNumber", TYPE_INT64},
    {"maxLatency", TYPE_INT32},
};
static_assert(std::size(kSyncTags) == Span(ANDROID_SYNC_START, ANDROID_SYNC_END));

constexpr TagInfo kReprocessTags[] = {
    {"effectiveExposureFactor", TYPE_FLOAT},
    {"maxCaptureStall", TYPE_INT32},
};
static_assert(std::size(kReprocessTags) == Span(ANDROID_REPROCESS_START, ANDROID_REPROCESS_END));

// Belongs to the last row of kSections, section 25, so "maxDepthSamples" is 0x00190000.
constexpr TagInfo kDepthTags[] = {
    {"maxDepthSamples", TYPE_INT32},
    {"availableDepthStreamConfigurations", TYPE_INT32},
    {"availableDepthMinFrameDurations", TYPE_INT64},
    {"availableDepthStallDurations", TYPE_INT64},
    {"depthIsExclusive", TYPE_BYTE},
};
static_assert(std::size(kDepthTags) == Span(ANDROID_DEPTH_START, ANDROID_DEPTH_END));

// Rows must follow the header's section numbering, since LookUp uses the high half of the tag as
// the index. Each row names its array twice, for the pointer and for the size; both must be the
// same array, or the bound no longer fits the rows it protects.
constexpr SectionInfo kSections[] = {
    {"android.colorCorrection", kColorCorrectionTags, std::size(kColorCorrectionTags)},
    {"android.control", kControlTags, std::size(kControlTags)},
    {"android.demosaic", kDemosaicTags, std::size(kDemosaicTags)},
    {"android.edge", kEdgeTags, std::size(kEdgeTags)},
    {"android.flash", kFlashTags, std::size(kFlashTags)},
    {"android.flash.info", kFlashInfoTags, std::size(kFlashInfoTags)},
    {"android.hotPixel", kHotPixelTags, std::size(kHotPixelTags)},
    {"android.jpeg", kJpegTags, std::size(kJpegTags)},
    {"android.lens", kLensTags, std::size(kLensTags)},
    {"android.lens.info", kLensInfoTags, std::size(kLensInfoTags)},
    {"android.noiseReduction", kNoiseReductionTags, std::size(kNoiseReductionTags)},
    {"android.quirks", kQuirksTags, std::size(kQuirksTags)},
    {"android.request", kRequestTags, std::size(kRequestTags)},
    {"android.scaler", kScalerTags, std::size(kScalerTags)},
    {"android.sensor", kSensorTags, std::size(kSensorTags)},
    {"android.sensor.info", kSensorInfoTags, std::size(kSensorInfoTags)},
    {"android.shading", kShadingTags, std::size(kShadingTags)},
    {"android.statistics", kStatisticsTags, std::size(kStatisticsTags)},
    {"android.statistics.info", kStatisticsInfoTags, std::size(kStatisticsInfoTags)},
    {"android.tonemap", kTonemapTags, std::size(kTonemapTags)},
    {"android.led", kLedTags, std::size(kLedTags)},
    {"android.info", kInfoTags, std::size(kInfoTags)},
    {"android.blackLevel", kBlackLevelTags, std::size(kBlackLevelTags)},
    {"android.sync", kSyncTags, std::size(kSyncTags)},
    {"android.reprocess", kReprocessTags, std::size(kReprocessTags)},
    {"android.depth", kDepthTags, std::size(kDepthTags)},
};
// Ties the number of sections to the header, so a section added there stops the build until it has
// a row here. Like the checks on the tag arrays, it does not see the order.
static_assert(std::size(kSections) == ANDROID_SECTION_COUNT);

// Returns the table row of a tag, or nullptr when either half is out of range. The row lives as
// long as the program and is not the caller's to free.
const TagInfo* LookUp(uint32_t tag) {
  const uint32_t section = tag >> 16;
  // Must come before kSections is indexed. It also turns away vendor tags: 0x80000000 gives
  // section 0x8000, far beyond the 26 rows here.
  if (section >= std::size(kSections)) return nullptr;
  const uint32_t index = tag & 0xFFFFu;
  // The bound differs by section, so it is read from the row just validated. Index 5 is accepted
  // for flash, with six rows, but refused for edge, with three.
  if (index >= kSections[section].tag_count) return nullptr;
  return &kSections[section].tags[index];
}

}  // namespace

extern "C" {

// Unknown tags give -1 because 0 is a real answer, TYPE_BYTE. The stored type is unsigned, so no
// row can produce a negative result.
int get_camera_metadata_tag_type(uint32_t tag) {
  const TagInfo* info = LookUp(tag);
  return info == nullptr ? -1 : info->type;
}

// Gives the short name without its section, or nullptr for an unknown tag, so callers must test it
// before printing. The string is a literal and must not be freed.
const char* get_camera_metadata_tag_name(uint32_t tag) {
  const TagInfo* info = LookUp(tag);
  return info == nullptr ? nullptr : info->name;
}

// Bypasses LookUp on purpose of needing only the high half: the index is not checked. So
// 0x00020001 yields "android.demosaic" here, while the name query gives nullptr and the type query
// -1. A section name is therefore no proof that the tag exists.
const char* get_camera_metadata_section_name(uint32_t tag) {
  const uint32_t section = tag >> 16;
  return section < std::size(kSections) ? kSections[section].name : nullptr;
}

}  // extern "C"
