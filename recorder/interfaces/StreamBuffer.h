#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelk {

// The host's buffer descriptor, 120 bytes. It is always copied whole. The module reads only the
// named fields and carries every host-owned byte through unchanged, so the host keeps in them
// whatever finds its pixels.
//
// The module's empty buffer, which it hands to the client as DeliverBuffers' input and to a
// fetch that finds nothing queued, is all zero except `fence`, which is -1.
struct alignas(8) StreamBuffer {
  uint8_t host_reserved0[56];
  // Byte 56. Capture timestamp of the frame. It pairs a buffer with its capture result's
  // ANDROID_SENSOR_TIMESTAMP, by exact equality. On an output the camera fills it for the
  // client (for example with its request's sensor timestamp); the module never reads it there.
  int64_t timestamp;
  uint8_t host_reserved1[8];
  // Byte 72. The stream this buffer belongs to. ReturnBuff returns an output to it, and so does
  // the module for an output delivered with no client and for an input buffer replaced by a
  // second buffer with the same timestamp. The camera fills it on every output it delivers,
  // usually with the id it gave the module's output stream.
  int32_t stream_id;
  uint8_t host_reserved2[4];
  // Byte 80. Identity of a buffer. A given-back input is found among the ones in flight by this
  // field alone, so the buffers out at one time need distinct ids.
  int32_t buffer_id;
  // Byte 84. -1 in the module's empty buffer; otherwise the host's.
  int32_t fence;
  uint8_t host_reserved3[32];
};

static_assert(sizeof(StreamBuffer) == 120);
static_assert(alignof(StreamBuffer) == 8);
static_assert(offsetof(StreamBuffer, timestamp) == 56);
static_assert(offsetof(StreamBuffer, stream_id) == 72);
static_assert(offsetof(StreamBuffer, buffer_id) == 80);
static_assert(offsetof(StreamBuffer, fence) == 84);
static_assert(std::is_trivially_copyable_v<StreamBuffer>);
static_assert(std::is_standard_layout_v<StreamBuffer>);

}  // namespace zelk
