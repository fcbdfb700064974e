/*
 * Holds the full text that the tests expect for each logged failure, either as a ready string or
 * as a function that works in a status or format. A line is a function signature followed by a
 * message, some with "CameraHal:" in front and some with a final newline. The tests compare for
 * equality, so prefix, spacing, punctuation and newline all count. Keep each line's own form
 * rather than making them uniform.
 */
#pragma once

// The module's log lines as log readers see them, spelled out independently of the module's
// own constants.
namespace zelk::testing::lines {

// Parameter types only, without names, and a constant array, so it is ready before the strings
// below are built from it at startup.
inline constexpr char kCreateSig[] =
    "virtual int32_t zelk::recorder::CameraHal::Create(const int32_t, const "
    "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &, const uint32_t, const "
    "uint32_t, const void *, const void *)";
inline constexpr char kValidateSig[] =
    "status_t zelk::recorder::CameraHal::ValidateInput(const android::CameraMetadata &, const "
    "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &)";

inline const std::string kAlreadyConfigured =
    std::string("CameraHal:") + kCreateSig + ": Failed: Already configured.";
inline const std::string kCreateWrongState =
    std::string("CameraHal:") + kCreateSig + ": Failed: Wrong state.";
// Unlike kCreateWrongState, this has no "CameraHal:" in front, a second sentence and a final
// newline.
inline const std::string kCreateStartFailed =
    std::string(kCreateSig) + ": Failed: Wrong state. Reprocess is not started.\n";
inline const std::string kWrongInputParameters =
    std::string("CameraHal:") + kCreateSig + ": Failed: Wrong input parameters.";
inline const std::string kNoFormatsMap =
    std::string(kValidateSig) + ": Failed ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP\n";
// Both formats go in exactly as passed, so the caller settles prefix, digits and letter case. No
// colon follows the second "format".
inline std::string FormatRefused(const char* in_hex, const char* out_hex) {
  return std::string(kValidateSig) + ": Failed: input format: " + in_hex + " out format " +
         out_hex + "\n";
}
// The status is printed in signed decimal: -19 gives a line ending in "stream: -19" and a newline.
inline std::string InputStreamFailed(int status) {
  return std::string(kCreateSig) +
         ": Failed to create input reprocess stream: " + std::to_string(status) + "\n";
}
inline std::string OutputStreamFailed(int status) {
  return std::string(kCreateSig) +
         ": Failed to create output reprocess stream: " + std::to_string(status) + "\n";
}
inline const std::string kDeleteFailed =
    "virtual status_t zelk::recorder::CameraHal::Delete(): Failed to delete non-zsl snapshot "
    "stream";

inline const std::string kTimestampMissing =
    "CameraHal:virtual void zelk::recorder::CameraHal::AddResult(const void *) Sensor timestamp "
    "tag missing in result!\n";
inline const std::string kAddBuffWrongState =
    "void zelk::recorder::CameraHal::AddBuff(zelk::StreamBuffer): Failed: Wrong state. Reprocess "
    "is not started.\n";
// Shares its message with kAddBuffWrongState; the signature alone tells which half of a frame set
// off the refused start.
inline const std::string kAddResultWrongState =
    "virtual void zelk::recorder::CameraHal::AddResult(const void *): Failed: Wrong state. "
    "Reprocess is not started.\n";

inline const std::string kNotReady =
    "CameraHal:virtual status_t zelk::recorder::CameraHal::Start(): Buffer is not ready or no more "
    "buffers";
inline const std::string kSubmitFailed =
    "CameraHal:virtual status_t zelk::recorder::CameraHal::Start(): Failed to submit reprocess "
    "request.";
inline const std::string kCallbackWrongState =
    "void zelk::recorder::CameraHal::ReprocessCallback(int32_t, zelk::StreamBuffer): Failed: Wrong "
    "state. Reprocess is not started.\n";
inline std::string ReturnInputFailed(int status) {
  return "void zelk::recorder::CameraHal::ReturnInputBuffer(zelk::StreamBuffer &): Failed to "
         "return input buffer: " +
         std::to_string(status) + "\n";
}
// Expected from Delete, where a positive status is a failure too: a return of 7 gives "buffer: 7".
inline std::string ReturnAllInputsFailed(int status) {
  return "void zelk::recorder::CameraHal::ReturnAllInputBuffers(): Failed to return input "
         "buffer: " +
         std::to_string(status) + "\n";
}
inline std::string AddBuffReturnFailed(int status) {
  return "void zelk::recorder::CameraHal::AddBuff(zelk::StreamBuffer): Failed to return input "
         "buffer: " +
         std::to_string(status) + "\n";
}
// When a refused submission's buffer also fails to go back, this line comes before kSubmitFailed.
inline std::string StartReturnFailed(int status) {
  return "virtual status_t zelk::recorder::CameraHal::Start(): Failed to return input buffer: " +
         std::to_string(status) + "\n";
}
inline std::string ReturnOutputFailed(int status) {
  return "void zelk::recorder::CameraHal::ReprocessCallback(int32_t, zelk::StreamBuffer): Failed "
         "to return output buffer: " +
         std::to_string(status) + "\n";
}
// Expected once per fetch that finds no real input, so three stale requests give three of these.
inline const std::string kNoQueuedInput =
    "void zelk::recorder::CameraHal::GetInputBuffer(zelk::StreamBuffer &): No input buffer "
    "queued; handing over an empty buffer\n";

}  // namespace zelk::testing::lines
