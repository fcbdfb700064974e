#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelk {

// The host's buffer descriptor. It is always copied whole; the module reads only the named
// fields and carries every host-owned byte through unchanged.
struct alignas(8) StreamBuffer {
  uint8_t host_reserved0[56];
  // Capture timestamp, paired with the result's sensor timestamp.
  int64_t timestamp;
  uint8_t host_reserved1[8];
  // Stream under which an output buffer goes back to the host.
  int32_t stream_id;
  uint8_t host_reserved2[4];
  // Identity by which a given-back input buffer is found among the ones in flight.
  int32_t buffer_id;
  // -1 in the empty buffer handed to the client next to each output; otherwise the host's.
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
