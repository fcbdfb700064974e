#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelk::recorder {

// The host's description of one reprocess stream, given to Create by const reference. The
// module reads three words and nothing past byte 19.
struct ReprocParam {
  // Bytes 0-7: not read.
  uint8_t host_reserved[8];
  // Bytes 8 and 12: copied unchanged into the stream-parameter record's first two words.
  // What they mean is the host's business.
  uint32_t width;
  uint32_t height;
  // Byte 16: pixel format (HAL_PIXEL_FORMAT_*, from <system/graphics.h>: on Debian in
  // android-platform-system-core-headers, under /usr/include/android). Checked against the
  // camera's formats map, then copied into the stream-parameter record.
  int32_t format;
};

static_assert(sizeof(ReprocParam) == 20);
static_assert(alignof(ReprocParam) == 4);
static_assert(offsetof(ReprocParam, width) == 8);
static_assert(offsetof(ReprocParam, height) == 12);
static_assert(offsetof(ReprocParam, format) == 16);
static_assert(std::is_trivially_copyable_v<ReprocParam>);

// The module's capabilities, filled by GetCapabilities. The caller owns the record. The module
// writes the five words below with their constant values and leaves the host-owned words, and
// anything past byte 31, alone. It never reads the record.
struct ReprocCaps {
  uint32_t flags;         // always 0
  int32_t output_format;  // HAL_PIXEL_FORMAT_BLOB
  int32_t input_format;   // HAL_PIXEL_FORMAT_YCbCr_420_888
  uint32_t host_reserved0;
  uint32_t features;  // always 0
  uint32_t host_reserved1[2];
  uint32_t limits;  // always 0
};

static_assert(sizeof(ReprocCaps) == 32);
static_assert(alignof(ReprocCaps) == 4);
static_assert(offsetof(ReprocCaps, output_format) == 4);
static_assert(offsetof(ReprocCaps, input_format) == 8);
static_assert(offsetof(ReprocCaps, host_reserved0) == 12);
static_assert(offsetof(ReprocCaps, features) == 16);
static_assert(offsetof(ReprocCaps, host_reserved1) == 20);
static_assert(offsetof(ReprocCaps, limits) == 28);
static_assert(std::is_trivially_copyable_v<ReprocCaps>);

}  // namespace zelk::recorder
