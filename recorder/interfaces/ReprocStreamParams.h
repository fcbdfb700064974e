#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::recorder {

// The stream callbacks. Each captures a plain pointer to the module and nothing else, so the
// host calls them only while the module exists. The camera calls them from its own threads,
// never from inside a call that the module made into the host. The two input callbacks take
// the module's buffer lock; reprocess_cb takes it only for the steps that touch the module's
// lists, never while the client runs.

// Fetch or give back the input buffer of a request (see InputReprocStreamParam).
using InputBufferCallback = std::function<void(zelk::StreamBuffer&)>;
// Deliver one reprocessed output buffer (see OutputReprocStreamParam).
using ReprocessOutputCallback = std::function<void(int, zelk::StreamBuffer)>;

// Handed to CreateInputReprocStream. Lives only for the call: the host copies what it keeps,
// the callbacks included.
struct InputReprocStreamParam {
  // The input ReprocParam's width, height and format words.
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t reserved;  // always 0
  // Called once per accepted request, in submission order. It replaces the whole record it is
  // given with the request's input buffer, which is now in flight. If nothing is queued (only
  // after Delete with requests outstanding), the record becomes the module's empty buffer
  // (see StreamBuffer), and the module logs "No input buffer queued; handing over an empty
  // buffer".
  InputBufferCallback get_input_buffer_cb;
  // Called when the camera is done with a fetched input, before or after that request's
  // output. The module finds its copy by `buffer_id` and returns that copy (not the caller's
  // record) to the host under the source stream id, inside the call. The camera may change
  // every field but `buffer_id`. A handed-out empty buffer returns nothing, whatever the camera
  // changed in it: the module pairs give-backs with its fetches by id, in fetch order. A real
  // input goes back even if it equals the empty buffer byte for byte. An id that is not in
  // flight returns nothing.
  InputBufferCallback return_input_buffer_cb;
};

// The value the module always writes into OutputReprocStreamParam::stream_mode.
inline constexpr uint32_t kReprocOutputStreamMode = 3;

// Handed to CreateOutputReprocStream, under the same lifetime rule as the input record.
struct OutputReprocStreamParam {
  // The output ReprocParam's width, height and format words.
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t reserved0[2];  // always 0
  uint32_t stream_mode;   // always kReprocOutputStreamMode
  uint32_t burst_size;    // Create's burst size
  uint32_t reserved1;     // always 0
  // Called once per accepted request with its output; the int is not used. The module hands
  // the empty buffer and the output to the client's DeliverBuffers with no lock held (or,
  // with no client, returns the output to the host under its `stream_id`). Then it calls Start
  // for the next ready frame, and counts the output. After the burst size's worth of outputs
  // the burst ends, before this call returns: frames still pending or ready, and halves
  // waiting for their other half, are dropped without a host call, while inputs of accepted
  // requests stay until they are given back or Delete returns them.
  // Deliver one module's outputs one at a time, and not while Create or Delete runs.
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
