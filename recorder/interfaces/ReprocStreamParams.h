#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// Camera thread fetches (or gives back) the input buffer of the current request.
using InputBufferCallback = std::function<void(zelk::StreamBuffer&)>;
// Camera thread delivers one reprocessed output buffer.
using ReprocessOutputCallback = std::function<void(int, zelk::StreamBuffer)>;

// Handed to CreateInputReprocStream. Lives only for the call: the host copies what it keeps,
// the callbacks included.
struct InputReprocStreamParam {
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t reserved;  // always 0
  InputBufferCallback get_input_buffer_cb;
  InputBufferCallback return_input_buffer_cb;
};

// The value the module always writes into OutputReprocStreamParam::stream_mode.
inline constexpr uint32_t kReprocOutputStreamMode = 3;

// Handed to CreateOutputReprocStream, under the same lifetime rule as the input record.
struct OutputReprocStreamParam {
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t reserved0[2];  // always 0
  uint32_t stream_mode;   // always kReprocOutputStreamMode
  uint32_t burst_size;
  uint32_t reserved1;  // always 0
  ReprocessOutputCallback reprocess_cb;
};

// offsetof on records with class members is conditionally supported; both compilers
// give the layout offsets these records are pinned to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// No implicit padding on any target: the scalar words are followed directly by the callbacks.
static_assert(offsetof(InputReprocStreamParam, get_input_buffer_cb) == 16);
static_assert(offsetof(InputReprocStreamParam, return_input_buffer_cb) ==
              16 + sizeof(InputBufferCallback));
static_assert(sizeof(InputReprocStreamParam) == 16 + 2 * sizeof(InputBufferCallback));
static_assert(offsetof(OutputReprocStreamParam, stream_mode) == 20);
static_assert(offsetof(OutputReprocStreamParam, burst_size) == 24);
static_assert(offsetof(OutputReprocStreamParam, reprocess_cb) == 32);
static_assert(sizeof(OutputReprocStreamParam) == 32 + sizeof(ReprocessOutputCallback));

#if defined(__arm__) && defined(_LIBCPP_VERSION)
// The device: 32-bit ARM with libc++, where std::function takes 24 bytes, 8-aligned.
static_assert(sizeof(InputBufferCallback) == 24 && alignof(InputBufferCallback) == 8);
static_assert(sizeof(InputReprocStreamParam) == 64 && alignof(InputReprocStreamParam) == 8);
static_assert(offsetof(InputReprocStreamParam, return_input_buffer_cb) == 40);
static_assert(sizeof(OutputReprocStreamParam) == 56 && alignof(OutputReprocStreamParam) == 8);
#endif

#pragma GCC diagnostic pop

}  // namespace zelk::recorder
