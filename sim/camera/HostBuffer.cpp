/*
 * Builds host buffers and reads back the words the host keeps in host_reserved0, at byte offsets
 * that the writers and readers share.
 */
#include "sim/camera/HostBuffer.h"

#include <cstring>

namespace zelk::sim {

namespace {

// host_reserved0: [0, 4) marker, [4, 8) frame index, [8] flags.
constexpr uint32_t kMarker = 0x4D49535A;  // "ZSIM" in memory order
constexpr size_t kFrameIndexAt = 4;
constexpr size_t kFlagsAt = 8;
constexpr uint8_t kNoInputFlag = 1;

// Copied with memcpy because an offset into the byte array promises no alignment for a uint32_t.
uint32_t ReadWord(const zelk::StreamBuffer& buffer, size_t at) {
  uint32_t word;
  std::memcpy(&word, buffer.host_reserved0 + at, sizeof(word));
  return word;
}

void WriteWord(zelk::StreamBuffer& buffer, size_t at, uint32_t word) {
  std::memcpy(buffer.host_reserved0 + at, &word, sizeof(word));
}

}  // namespace

zelk::StreamBuffer MakeHostBuffer(int32_t buffer_id, int32_t stream_id, int64_t timestamp,
                                  uint32_t frame_index) {
  // Zeroed first, so the flags start clear until MarkNoInput sets one.
  zelk::StreamBuffer buffer{};
  WriteWord(buffer, 0, kMarker);
  WriteWord(buffer, kFrameIndexAt, frame_index);
  buffer.timestamp = timestamp;
  buffer.stream_id = stream_id;
  buffer.buffer_id = buffer_id;
  buffer.fence = -1;  // no fence: the host's buffers are ready when handed over
  return buffer;
}

uint32_t FrameIndexOf(const zelk::StreamBuffer& buffer) { return ReadWord(buffer, kFrameIndexAt); }

void MarkNoInput(zelk::StreamBuffer& buffer) { buffer.host_reserved0[kFlagsAt] |= kNoInputFlag; }

bool HasNoInput(const zelk::StreamBuffer& buffer) {
  return (buffer.host_reserved0[kFlagsAt] & kNoInputFlag) != 0;
}

// Compares the whole record, so a host buffer with id 0, timestamp 0 and frame 0 still differs:
// MakeHostBuffer has written the marker.
bool IsModuleEmptyBuffer(const zelk::StreamBuffer& buffer) {
  zelk::StreamBuffer empty{};
  empty.fence = -1;
  return std::memcmp(&empty, &buffer, sizeof(buffer)) == 0;
}

}  // namespace zelk::sim
