#pragma once

#include <cstdint>
#include <string>

#include "sim/camera/BufferStore.h"

namespace zelk::sim {

// Draws one YUV_420_888 (planar) frame of the moving test pattern: colour bars that scroll
// with the frame index, a square that crosses the picture, and the frame's index and timestamp
// (in milliseconds, "1033.000 ms") in a built-in 5x7 font. `width` and `height` are even.
Image DrawTestPattern(uint32_t width, uint32_t height, uint32_t frame_index, int64_t timestamp_ns);

// Writes `text` (digits, ':' and '.'; other characters leave a gap) into the Y plane of
// `image` at (x, y), each font pixel a `scale` x `scale` block of luma `luma`.
void DrawText(Image& image, uint32_t x, uint32_t y, uint32_t scale, const std::string& text,
              uint8_t luma);

// Whether the font pixel (column, row) of `c` is set; the cell is 5 by 7.
bool GlyphPixel(char c, uint32_t column, uint32_t row);

}  // namespace zelk::sim
