#pragma once

// The function signatures the module's log lines name. They are fixed text that log readers
// match on, so they are spelled out rather than taken from __PRETTY_FUNCTION__, which differs
// between compilers.
namespace zelk::recorder::signature {

inline constexpr char kClassName[] = "CameraHal";
inline constexpr char kCreate[] =
    "virtual int32_t zelk::recorder::CameraHal::Create(const int32_t, const "
    "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &, const uint32_t, const "
    "uint32_t, const void *, const void *)";
inline constexpr char kValidateInput[] =
    "status_t zelk::recorder::CameraHal::ValidateInput(const android::CameraMetadata &, const "
    "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &)";
inline constexpr char kDelete[] = "virtual status_t zelk::recorder::CameraHal::Delete()";
inline constexpr char kAddBuff[] = "void zelk::recorder::CameraHal::AddBuff(zelk::StreamBuffer)";
inline constexpr char kAddResult[] =
    "virtual void zelk::recorder::CameraHal::AddResult(const void *)";
inline constexpr char kGetCapabilities[] =
    "virtual status_t zelk::recorder::CameraHal::GetCapabilities(zelk::recorder::ReprocCaps *)";
inline constexpr char kStart[] = "virtual status_t zelk::recorder::CameraHal::Start()";
inline constexpr char kGetInputBuffer[] =
    "void zelk::recorder::CameraHal::GetInputBuffer(zelk::StreamBuffer &)";
inline constexpr char kReturnInputBuffer[] =
    "void zelk::recorder::CameraHal::ReturnInputBuffer(zelk::StreamBuffer &)";
inline constexpr char kReturnAllInputBuffers[] =
    "void zelk::recorder::CameraHal::ReturnAllInputBuffers()";
inline constexpr char kReprocessCallback[] =
    "void zelk::recorder::CameraHal::ReprocessCallback(int32_t, zelk::StreamBuffer)";

}  // namespace zelk::recorder::signature
