#pragma once

#include <cstdint>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::sim {

// The host stream the sensor's frames come from, and to which the module returns its inputs.
inline constexpr int32_t kSensorStreamId = 1;

// How this host fills a zelk::StreamBuffer. The module reads the timestamp, the stream id and
// the buffer id; the host keeps its own words in the host-owned bytes: a marker, the frame's
// index, and a flag for an output the camera produced without an input.
zelk::StreamBuffer MakeHostBuffer(int32_t buffer_id, int32_t stream_id, int64_t timestamp,
                                  uint32_t frame_index);
uint32_t FrameIndexOf(const zelk::StreamBuffer& buffer);
void MarkNoInput(zelk::StreamBuffer& buffer);
bool HasNoInput(const zelk::StreamBuffer& buffer);

// The module's empty buffer: every byte zero except -1 at `fence`. The module hands it over
// when a fetch finds no queued input, and next to every output.
bool IsModuleEmptyBuffer(const zelk::StreamBuffer& buffer);

}  // namespace zelk::sim
